# Front door: drives the host build tree and the target build tree.
#   make test                          build everything, run every test
#   make run                           boot a demo kernel in the emulator
#   make image KERNEL=k IMAGE=out.elf  build a boot image file from a kernel raw image
#   make boot IMAGE=out.elf            boot an image in bootsim
#   make bench / make fuzz             benchmarks / fuzzing
#   make clean

BUILD ?= build
HOST_DIR := $(BUILD)/host
TARGET_DIR := $(BUILD)/target
JOBS ?= $(shell nproc)
CMAKE_BUILD_TYPE ?= RelWithDebInfo
MAKEFLAGS += --no-print-directory

.PHONY: all deps host target build test clean image run boot bench fuzz

all: build

deps:
	@scripts/install-deps

# Configure once; after that cmake --build re-runs configuration itself when a
# CMakeLists.txt changes.
target: deps
	@test -f $(TARGET_DIR)/CMakeCache.txt || cmake -S . -B $(TARGET_DIR) \
		-DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-toolchain.cmake -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) >/dev/null
	@cmake --build $(TARGET_DIR) -j$(JOBS)

host: deps
	@test -f $(HOST_DIR)/CMakeCache.txt || cmake -S . -B $(HOST_DIR) \
		-DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) -DBOOT_TARGET_BUILD_DIR=$(abspath $(TARGET_DIR)) >/dev/null
	@cmake --build $(HOST_DIR) -j$(JOBS)

build: target host

test: build
	@ctest --test-dir $(HOST_DIR) --output-on-failure -j$(JOBS)

clean:
	rm -rf $(BUILD)

# ---- the image build, the emulator, the demo ----
BOOTSIM := $(HOST_DIR)/tools/bootsim/bootsim
IMAGE_ARGS ?=
BOOTSIM_ARGS ?=

# A make variable as one shell word, whatever spaces or quotes it holds.
quote = '$(subst ','\'',$(1))'

# Builds the trees with their output (a "Built target" line per target) in the
# log $(1), shown only when the build fails: the terminal shows the tool's own
# output. make exits 2 on any failed recipe.
define quiet_build
@mkdir -p "$$(dirname -- $(call quote,$(1)))"
@$(MAKE) build >$(call quote,$(1)) 2>&1 || { cat $(call quote,$(1)); exit 1; }
endef

image: deps
	@test -n $(call quote,$(KERNEL)$(STREAM)) -a -n $(call quote,$(IMAGE)) || { echo "usage: make image (KERNEL=<kernel raw image> | STREAM=<.lzma stream>) IMAGE=<boot image file> [IMAGE_ARGS=...]" >&2; exit 2; }
	$(call quiet_build,$(BUILD)/image-build.log)
	@image/build-image --build-dir $(call quote,$(BUILD)) $(if $(KERNEL),--kernel $(call quote,$(KERNEL))) $(if $(STREAM),--stream $(call quote,$(STREAM))) --output $(call quote,$(IMAGE)) $(IMAGE_ARGS)

boot: deps
	@test -n $(call quote,$(IMAGE)) || { echo "usage: make boot IMAGE=<boot image file> [BOOTSIM_ARGS=...]" >&2; exit 2; }
	$(call quiet_build,$(BUILD)/boot-build.log)
	@$(call quote,$(BOOTSIM)) $(BOOTSIM_ARGS) $(call quote,$(IMAGE))

DEMO_KERNEL := $(TARGET_DIR)/tools/demo_kernel/demo_kernel.bin
DEMO_IMAGE := $(BUILD)/demo/demo-boot.elf

# The terminal shows the boot as a serial console would: the build's output
# goes to a log and the image build's summary is dropped.
run: deps
	$(call quiet_build,$(BUILD)/demo/build.log)
	@image/build-image --quiet --build-dir $(call quote,$(BUILD)) --kernel $(call quote,$(DEMO_KERNEL)) --output $(call quote,$(DEMO_IMAGE))
	@$(call quote,$(BOOTSIM)) --run-kernel --args 0x00000001,0x8badf00d,0x0000cafe,0xffffffff $(call quote,$(DEMO_IMAGE))

bench: build
	@bench/run-bench --build-dir $(BUILD) $(if $(BENCH_KERNEL),--kernel $(BENCH_KERNEL))

FUZZ_SECONDS ?= 60
fuzz: deps
	@tests/fuzz/run-fuzz --build-dir $(BUILD) --seconds $(FUZZ_SECONDS)

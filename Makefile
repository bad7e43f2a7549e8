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

.PHONY: all deps host target build test clean image run boot bench fuzz

all: build

deps:
	@scripts/install-deps

target: deps
	@cmake -S . -B $(TARGET_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-toolchain.cmake \
		-DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) >/dev/null
	@cmake --build $(TARGET_DIR) -j$(JOBS)

host: deps
	@cmake -S . -B $(HOST_DIR) -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) \
		-DBOOT_TARGET_BUILD_DIR=$(abspath $(TARGET_DIR)) >/dev/null
	@cmake --build $(HOST_DIR) -j$(JOBS)

build: target host

test: build
	@ctest --test-dir $(HOST_DIR) --output-on-failure -j$(JOBS)

clean:
	rm -rf $(BUILD)

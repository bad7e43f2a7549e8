# Cross build for the boot stage: little-endian MIPS32 release 2, freestanding,
# absolute addressing (no abicalls, no PIC) and no small-data / gp-relative access.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(CROSS_PREFIX mipsel-linux-gnu-)
set(CMAKE_C_COMPILER ${CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${CROSS_PREFIX}g++)
set(CMAKE_ASM_COMPILER ${CROSS_PREFIX}gcc)
set(CMAKE_LINKER ${CROSS_PREFIX}ld)
set(CMAKE_OBJCOPY ${CROSS_PREFIX}objcopy)
set(CMAKE_OBJDUMP ${CROSS_PREFIX}objdump)
set(CMAKE_READELF ${CROSS_PREFIX}readelf)
set(CMAKE_NM ${CROSS_PREFIX}nm)
set(CMAKE_AR ${CROSS_PREFIX}ar)

# Nothing links against a C library, so compiler checks stop at a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(BOOT_ARCH_FLAGS "-march=mips32r2 -EL -mno-abicalls -fno-pic -G0 -mno-gpopt -mno-local-sdata -mno-extern-sdata")
# No jump tables: they would land in .rodata, between the code and the message
# texts. No divide-by-zero traps: every divisor is a constant base.
set(BOOT_FREESTANDING_FLAGS "-ffreestanding -nostdlib -fno-asynchronous-unwind-tables -fno-unwind-tables -ffunction-sections -fno-common -fno-jump-tables -mno-check-zero-division")

set(CMAKE_C_FLAGS_INIT "${BOOT_ARCH_FLAGS} ${BOOT_FREESTANDING_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${BOOT_ARCH_FLAGS} ${BOOT_FREESTANDING_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${BOOT_ARCH_FLAGS}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

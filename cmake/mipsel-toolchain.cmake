# Cross build for the boot stage: Debian's mipsel-linux-gnu toolchain, used
# freestanding (nothing links a C library).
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

# The compile flags live in cmake/target_flags.cmake, read at every configure,
# so that a change reaches build trees configured before it.

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

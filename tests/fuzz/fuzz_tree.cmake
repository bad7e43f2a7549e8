# Included by the root CMakeLists.txt when BOOT_FUZZ is on (tests/fuzz/run-fuzz
# configures <build dir>/fuzz so): every object of the tree carries libFuzzer's
# coverage instrumentation and ASan/UBSan, and only the code directories and
# the fuzz targets are built. The fuzz targets link the same host libraries as
# the tests, so the fuzzed code is the code the boot stage and build-image run.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "BOOT_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -g)
# The project's -Werror is tuned to gcc; clang's warnings stay warnings here.
target_compile_options(project_warnings INTERFACE -Wno-error)
set(tree_dirs console boot image tools/common tests/fuzz/targets)

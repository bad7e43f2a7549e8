# Flags for every target object: little-endian MIPS32 release 2, absolute
# addressing (no abicalls, no PIC), no small data and no gp-relative access,
# freestanding, one section per function (the first link drops unused ones).
# No jump tables: they would land in .rodata, between the code and the message
# texts. No divide-by-zero traps: every divisor is a constant base.
set(boot_arch_flags -march=mips32r2 -EL -mno-abicalls -fno-pic -G0 -mno-gpopt -mno-local-sdata -mno-extern-sdata)
set(boot_freestanding_flags -ffreestanding -nostdlib -fno-asynchronous-unwind-tables -fno-unwind-tables
    -ffunction-sections -fno-common -fno-jump-tables -mno-check-zero-division)
set(boot_cxx_flags -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit)

add_compile_options(${boot_arch_flags}
                    "$<$<COMPILE_LANGUAGE:C,CXX>:${boot_freestanding_flags}>"
                    "$<$<COMPILE_LANGUAGE:CXX>:${boot_cxx_flags}>")

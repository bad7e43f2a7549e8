/*
 * Coprocessor 0 registers (select 0) and CACHE operations, by name, for the
 * start-up assembly. Plain #defines so that assembly and C++ read the same names.
 */
#ifndef BOOT_CP0_H
#define BOOT_CP0_H

#ifdef __ASSEMBLER__
#define CP0_COUNT               $9
#define CP0_COMPARE             $11
#define CP0_STATUS              $12
#define CP0_CAUSE               $13
#define CP0_WATCHLO             $18
#define CP0_WATCHHI             $19
#endif

/* Status: coprocessor 0 usable; KSU, ERL, EXL and IE are bits 4 to 0. */
#define STATUS_CU0              0x10000000
#define STATUS_KSU_ERL_EXL_IE   0x1F

/* CACHE instruction operation fields (cache and operation in one field). */
#define HIT_INVALIDATE_I        0x10
#define HIT_WRITEBACK_INV_D     0x15

#endif

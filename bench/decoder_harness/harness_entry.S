/*
 * Entry of the bare-decoder harness, its raw image's first byte. bootsim
 * enters it at its link address with the CPU already in the state the boot
 * stage's start-up would set (bench-count --status): no relocation, no cache
 * maintenance, no console; just a stack for harness_main. a0-a3 pass through
 * to the kernel entry, as in a boot.
 */
#include "image/memory_map.h"

	.section .text.entry, "ax"
	.set	noreorder
	.globl	harness_entry
harness_entry:
	la	$sp, harness_stack_top
	addiu	$sp, $sp, -ARG_SAVE_AREA_SIZE	/* for harness_main */
	j	harness_main
	nop

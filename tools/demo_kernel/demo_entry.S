/*
 * Entry of the demo kernel, at KERNEL_LOAD_ADDRESS. The boot stage jumps here
 * with the boot arguments in a0-a3 and no usable stack; give it one and pass
 * the arguments on untouched.
 */
#include "image/memory_map.h"

	.section .text.entry, "ax"
	.set	noreorder
	.globl	demo_entry
demo_entry:
	la	$sp, demo_stack_top
	addiu	$sp, $sp, -ARG_SAVE_AREA_SIZE	/* for demo_main */
	j	demo_main
	nop

/* The demo kernel runs where every kernel of this board runs. */
#include "image/memory_map.h"
#include "image/sections.ld.h"

OUTPUT_ARCH(mips)
ENTRY(demo_entry)

SECTIONS
{
	. = KERNEL_LOAD_ADDRESS;
	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
	}
	.rodata : {
		*(.rodata .rodata.*)
		*(.texts)
	}
	.bss (NOLOAD) : ALIGN(16) {
		*(.bss .bss.* COMMON)
		. = ALIGN(16);
		. += 0x1000;
		demo_stack_top = .;
	}
	/DISCARD/ : { DISCARDED_INPUT_SECTIONS *(.gnu.attributes) }
}

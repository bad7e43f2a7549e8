/*
 * The second link: the raw image (objcopy -I binary, section renamed .text) at
 * the load address, as the boot image file's only segment. startup names its
 * first byte, the entry. Nothing else goes into the file: build-image discards
 * every other input section.
 */
#include "image/memory_map.h"

OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(startup)

PHDRS
{
	image PT_LOAD FLAGS(5);		/* PF_R | PF_X; no headers in the segment */
}

SECTIONS
{
	. = KERNEL_LOAD_ADDRESS;
	.text : {
		startup = .;
		KEEP(*(.text))
	} :image
	ASSERT(ADDR(.text) == KERNEL_LOAD_ADDRESS, "wrapper: .text is not at the load address")

	/DISCARD/ : { *(*) }
}

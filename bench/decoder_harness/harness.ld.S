/*
 * The bare-decoder harness at the boot stage's link address, its stream behind
 * the code (objcopy -I binary, section .payload), then the stack and the
 * decoder workspace outside the raw image. Preprocessed (cpp -P) so it reads
 * memory_map.h; bench/decoder_harness/link-harness links with it.
 */
#include "image/memory_map.h"
#include "image/sections.ld.h"

OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(harness_entry)

SECTIONS
{
	. = LINK_ADDRESS;
	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
	}
	ASSERT(harness_entry == LINK_ADDRESS, "harness: harness_entry is not the first byte")
	.rodata : { *(.rodata .rodata.*) }
	.payload ALIGN(4) : {
		harness_stream_start = .;
		KEEP(*(.payload))
		harness_stream_end = .;
	}
	ASSERT(harness_stream_end - harness_stream_start >= LZMA_HEADER_SIZE, "harness: stream shorter than its header")

	.bss ALIGN(16) (NOLOAD) : {
		*(.bss .bss.* COMMON)
		. = ALIGN(16);
		. += STACK_SIZE;
		harness_stack_top = .;
	}
	/* memory_map::decoder_cells(lc + lp) cells, lc and lp from the stream at run time. */
	decoder_workspace = harness_stack_top;

	/* Nothing sets gp, and the raw image is all there is. */
	.forbidden (NOLOAD) : {
		forbidden_start = .;
		FORBIDDEN_INPUT_SECTIONS
		forbidden_end = .;
	}
	ASSERT(forbidden_end == forbidden_start, "harness: initialised writable data or small data")

	/DISCARD/ : {
		DISCARDED_INPUT_SECTIONS
		*(.gnu.attributes) *(.debug*)
	}
}

/*
 * The first link: the boot stage at its link address, the payload stream behind
 * its message texts, and the link-time values derived from where the stream
 * ends. Preprocessed (cpp -P) so it reads memory_map.h; build-image links
 * bootstage.o and the stream object (section .payload) with it, with
 * --orphan-handling=error so that any section not named here stops the link.
 */
#include "image/memory_map.h"
#include "image/sections.ld.h"

OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(startup)

SECTIONS
{
	. = LINK_ADDRESS;

	/* Runs at any load address: it must be the raw image's first byte. */
	.text : {
		KEEP(*(.text.boot))
		*(.text .text.*)
	}
	ASSERT(startup == LINK_ADDRESS, "boot stage: startup is not the first byte of .text.boot")

	/*
	 * The texts follow the code directly: the compiler must leave nothing here
	 * (the toolchain file turns jump tables off for that reason).
	 */
	.rodata : { *(.rodata .rodata.*) }
	ASSERT(SIZEOF(.rodata) == 0, "boot stage: read-only data (.rodata) would stand between the code and the message texts; keep constants in code or in .texts")

	/* Emitted in image order by texts.S; not mergeable, so nothing folds. */
	.texts : { KEEP(*(.texts)) }

	/* The stream runs to the raw image's last byte; nothing follows it. */
	.payload ALIGN(4) : {
		payload_start = .;
		KEEP(*(.payload))
		payload_end = .;
	}
	ASSERT(payload_end > payload_start, "boot stage: the payload stream is empty")
	ASSERT(payload_end - LINK_ADDRESS <= KERNEL_AREA_LIMIT,
	       "boot stage: raw image too large: loaded at KERNEL_LOAD_ADDRESS it must end at or below physical 0x02000000, or the start-up copy overwrites its own source")

	/* The link range the start-up copies and maintains: raw image, alignment, reserve. */
	relocation_end = ALIGN(payload_end, RELOCATION_ALIGN) + RESERVE_SIZE;
	/*
	 * The start-up rounds both bounds of its cache loop down to a line and
	 * stops when the line equals the end. On line boundaries the rounding
	 * changes nothing and the loop covers exactly the link range; off them,
	 * the range's last bytes would go unmaintained.
	 */
	ASSERT(LINK_ADDRESS % CACHE_LINE_SIZE == 0, "boot stage: LINK_ADDRESS is not a multiple of CACHE_LINE_SIZE; the start-up's cache loop rounds its bounds down to a line")
	ASSERT(relocation_end % CACHE_LINE_SIZE == 0, "boot stage: relocation_end is not a multiple of CACHE_LINE_SIZE (RELOCATION_ALIGN and RESERVE_SIZE set it); the start-up's cache loop rounds its bounds down to a line and would miss the link range's last bytes")

	bss_start = relocation_end;
	.bss bss_start (NOLOAD) : {
		KEEP(*(.bss .bss.*))
		KEEP(*(COMMON))
	}
	bss_end = bss_start + BSS_SIZE;
	ASSERT(SIZEOF(.bss) == BSS_SIZE, "boot stage: the BSS must be exactly BSS_SIZE (32) bytes: eight 32-bit boot variables")
	stack_top = bss_end + STACK_SIZE;
	/* The probability cells, 1846 + 768 << (lc + lp) of them, from lc and lp at run time. */
	decoder_workspace = stack_top;

	/*
	 * Nothing may need initialised writable data (the image is copied, never
	 * loaded by a loader that would set it up) or the global pointer (nothing
	 * sets gp). Collected here only so that a non-empty one fails the link.
	 */
	.forbidden (NOLOAD) : {
		forbidden_start = .;
		FORBIDDEN_INPUT_SECTIONS
		forbidden_end = .;
	}
	ASSERT(forbidden_end == forbidden_start,
	       "boot stage: writable initialised data, small data or a GOT (.data, .sdata, .sbss, .lit4/.lit8, .got, constructors) in the boot stage object")
	ASSERT(!DEFINED(_gp), "boot stage: the code refers to _gp; nothing sets the global pointer")

	/* Debugging information stays in the .boot.elf for the listing. */
	.debug_aranges 0 : { *(.debug_aranges) }
	.debug_info 0 : { *(.debug_info) }
	.debug_abbrev 0 : { *(.debug_abbrev) }
	.debug_line 0 : { *(.debug_line) }
	.debug_frame 0 : { *(.debug_frame) }
	.debug_str 0 : { *(.debug_str) }
	.debug_line_str 0 : { *(.debug_line_str) }
	.debug_loclists 0 : { *(.debug_loclists) }
	.debug_rnglists 0 : { *(.debug_rnglists) }
	.debug_loc 0 : { *(.debug_loc) }
	.debug_ranges 0 : { *(.debug_ranges) }
	.gnu.attributes 0 : { KEEP(*(.gnu.attributes)) }

	/DISCARD/ : { DISCARDED_INPUT_SECTIONS }
}

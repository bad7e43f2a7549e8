/*
 * Input sections that every program of ours links the same way, for the
 * preprocessed linker scripts (boot stage, demo kernel, decoder harness).
 */
#ifndef IMAGE_SECTIONS_LD_H
#define IMAGE_SECTIONS_LD_H

/* Bookkeeping the compiler and assembler add; nothing at run time reads it. */
#define DISCARDED_INPUT_SECTIONS \
	*(.comment) \
	*(.eh_frame .eh_frame_hdr) \
	*(.MIPS.abiflags .MIPS.options .reginfo) \
	*(.pdr .mdebug.*) \
	*(.note .note.*)

/*
 * What a copied raw image with no gp set up cannot use, in the groups that
 * check-bootstage names in its messages: initialised writable data, small
 * data or a GOT, constructors. Collected only so that a non-empty one fails
 * the link.
 */
#define FORBIDDEN_DATA_SECTIONS *(.data .data.*)
#define FORBIDDEN_GP_SECTIONS *(.sdata .sdata.* .sbss .sbss.* .scommon .lit4 .lit8 .got .got.* .got.plt)
#define FORBIDDEN_CONSTRUCTOR_SECTIONS *(.init_array* .fini_array* .ctors* .dtors*)
#define FORBIDDEN_INPUT_SECTIONS \
	FORBIDDEN_DATA_SECTIONS \
	FORBIDDEN_GP_SECTIONS \
	FORBIDDEN_CONSTRUCTOR_SECTIONS

#endif

/*
 * The boot stage's memory map: every fixed address and size, defined once.
 *
 * Plain #defines with no suffixes or casts, so that the start-up assembly, the
 * preprocessed linker script, target C++ and host tools all read the same
 * names. C++ code uses the typed wrappers in memory_map.hpp.
 */
#ifndef IMAGE_MEMORY_MAP_H
#define IMAGE_MEMORY_MAP_H

/* MIPS32 unmapped windows: KSEG0 cached, KSEG1 uncached; both reach physical 0. */
#define KSEG0_BASE              0x80000000
#define KSEG1_BASE              0xA0000000
#define KSEG_PHYS_MASK          0x1FFFFFFF

/* Where the boot stage runs once it has moved itself. */
#define LINK_ADDRESS            0x82000000
/* Where the previous stage loads the image, and where the kernel runs. */
#define KERNEL_LOAD_ADDRESS     0x80001000
/* The kernel area must end at or below the link address. */
#define KERNEL_AREA_LIMIT       (LINK_ADDRESS - KERNEL_LOAD_ADDRESS)

/* Behind the raw image: alignment, then a reserve nothing refers to. */
#define RELOCATION_ALIGN        32
#define RESERVE_SIZE            0x80000
/* Eight 32-bit boot variables. */
#define BSS_SIZE                32
#define STACK_SIZE              0x2000
/* o32 argument-save area that the first call's caller provides. */
#define ARG_SAVE_AREA_SIZE      16

/* Cache maintenance works on lines of this size; it is not read from Config1. */
#define CACHE_LINE_SIZE         32

/* 16550-style UART, 32-bit registers 4 bytes apart, used through KSEG1. */
#define UART_PHYS_BASE          0x1E000C00
#define UART_BASE               (KSEG1_BASE + UART_PHYS_BASE)
#define UART_THR_OFFSET         0x00
#define UART_LSR_OFFSET         0x14
#define UART_LSR_THRE           0x20
#define UART_LSR_TEMT           0x40

/* Classic .lzma stream header: properties byte, 32-bit dictionary size,
 * 64-bit size, little-endian, at these offsets. The boot stage uses the size
 * field's low half only. */
#define LZMA_HEADER_SIZE        13
#define LZMA_PROPERTIES_OFFSET  0
#define LZMA_DICT_SIZE_OFFSET   1
#define LZMA_SIZE_OFFSET        5
#define LZMA_SIZE_HIGH_OFFSET   9
#define LZMA_PROPERTIES_LIMIT   225
/* Probability cells: base count plus 768 per literal context. */
#define LZMA_BASE_CELLS         1846
#define LZMA_LITERAL_CELLS      768
#define LZMA_CELL_INIT          1024
#define LZMA_CELL_SIZE          4
/* What the .lzma format and the SDK 9.22 encoder accept: lc, lp, pb each on
 * its own (no limit on lc + lp), and the encoder's dictionary sizes. */
#define LZMA_LC_MAX             8
#define LZMA_LP_MAX             4
#define LZMA_PB_MAX             4
#define LZMA_DICT_MIN           0x1000
#define LZMA_DICT_MAX           0x40000000
/* The stream properties the image build uses unless told otherwise. */
#define DEFAULT_LZMA_LC         1
#define DEFAULT_LZMA_LP         2
#define DEFAULT_LZMA_PB         2

/* The ELF wrapper: one PT_LOAD at this file offset, aligned to this page. */
#define ELF_SEGMENT_OFFSET      0x1000
#define ELF_PAGE_SIZE           0x1000

/* Board RAM the build assumes unless told otherwise: 64 MiB from physical 0. */
#define DEFAULT_RAM_SIZE        0x4000000

#endif

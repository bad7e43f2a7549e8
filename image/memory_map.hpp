// Typed view of memory_map.h, and the link map that follows from the raw
// image's size. Host-compilable: the image build, bootsim and the tests derive
// the same addresses from the same rules.
#pragma once

#include <cstdint>

#include "boot/payload_header.h"
#include "image/memory_map.h"

namespace memory_map {

inline constexpr std::uint32_t kseg0_base = KSEG0_BASE;
inline constexpr std::uint32_t kseg1_base = KSEG1_BASE;
inline constexpr std::uint32_t link_address = LINK_ADDRESS;
inline constexpr std::uint32_t kernel_load_address = KERNEL_LOAD_ADDRESS;
inline constexpr std::uint32_t kernel_area_limit = KERNEL_AREA_LIMIT;
inline constexpr std::uint32_t relocation_align = RELOCATION_ALIGN;
inline constexpr std::uint32_t reserve_size = RESERVE_SIZE;
inline constexpr std::uint32_t bss_size = BSS_SIZE;
inline constexpr std::uint32_t stack_size = STACK_SIZE;
inline constexpr std::uint32_t arg_save_area_size = ARG_SAVE_AREA_SIZE;
inline constexpr std::uint32_t cache_line_size = CACHE_LINE_SIZE;
inline constexpr std::uint32_t uart_base = UART_BASE;
inline constexpr std::uint32_t uart_thr = UART_BASE + UART_THR_OFFSET;
inline constexpr std::uint32_t uart_lsr = UART_BASE + UART_LSR_OFFSET;
inline constexpr std::uint32_t uart_lsr_thre = UART_LSR_THRE;
inline constexpr std::uint32_t uart_lsr_temt = UART_LSR_TEMT;
inline constexpr std::uint32_t lzma_header_size = LZMA_HEADER_SIZE;
inline constexpr std::uint32_t lzma_properties_offset = LZMA_PROPERTIES_OFFSET;
inline constexpr std::uint32_t lzma_dict_size_offset = LZMA_DICT_SIZE_OFFSET;
inline constexpr std::uint32_t lzma_size_offset = LZMA_SIZE_OFFSET;
inline constexpr std::uint32_t lzma_size_high_offset = LZMA_SIZE_HIGH_OFFSET;
inline constexpr std::uint32_t default_ram_size = DEFAULT_RAM_SIZE;
inline constexpr std::uint32_t elf_segment_offset = ELF_SEGMENT_OFFSET;
inline constexpr std::uint32_t elf_page_size = ELF_PAGE_SIZE;

constexpr std::uint32_t physical(std::uint32_t virt) { return virt & KSEG_PHYS_MASK; }
// KSEG0 and KSEG1 both reach physical memory without a TLB.
inline constexpr std::uint64_t kseg_end = std::uint64_t{KSEG1_BASE} + KSEG_PHYS_MASK + 1;
constexpr bool in_kseg0_or_kseg1(std::uint32_t virt) { return virt >= kseg0_base && virt < kseg_end; }

// Probability cells the decoder needs for lc + lp.
constexpr std::uint32_t decoder_cells(std::uint32_t lc_plus_lp) {
    return LZMA_BASE_CELLS + (std::uint32_t{LZMA_LITERAL_CELLS} << lc_plus_lp);
}

// lc + lp of a valid properties byte, split as the boot stage splits it.
constexpr std::uint32_t lc_plus_lp(std::uint32_t properties) {
    boot::decoder_state_words state{};
    boot::split_properties(properties, state);
    return state.lc + state.lp;
}

// Bytes of the decoder workspace for lc + lp.
constexpr std::uint32_t workspace_size(std::uint32_t lc_plus_lp) {
    return decoder_cells(lc_plus_lp) * LZMA_CELL_SIZE;
}

// Every area behind the raw image, derived from the raw image's size alone.
struct link_map {
    std::uint32_t payload_end;
    std::uint32_t relocation_end;
    std::uint32_t bss_start;
    std::uint32_t bss_end;
    std::uint32_t stack_top;

    // The link map's decoder_workspace: the cells begin where the stack ends.
    constexpr std::uint32_t decoder_workspace() const { return stack_top; }
    constexpr std::uint32_t workspace_end(std::uint32_t lc_plus_lp) const {
        return decoder_workspace() + workspace_size(lc_plus_lp);
    }
};

constexpr link_map derive_link_map(std::uint32_t raw_image_size) {
    const std::uint32_t end = link_address + raw_image_size;
    const std::uint32_t aligned = (end + relocation_align - 1) & ~(relocation_align - 1);
    const std::uint32_t relocation_end = aligned + reserve_size;
    return link_map{end, relocation_end, relocation_end, relocation_end + bss_size,
                    relocation_end + bss_size + stack_size};
}

static_assert(kernel_area_limit == 33'550'336);
static_assert(lc_plus_lp(0x6D) == 3 && lc_plus_lp(224) == 12 && lc_plus_lp(45) == 0);
static_assert(derive_link_map(0x736F3A).relocation_end == 0x827B6F40);
static_assert(derive_link_map(0x736F3A).stack_top == 0x827B8F60);
static_assert(derive_link_map(0x736F3A).workspace_end(3) == 0x827C0C38);
static_assert(derive_link_map(0x736F3A).workspace_end(12) - derive_link_map(0x736F3A).stack_top == 12'590'296);

}  // namespace memory_map

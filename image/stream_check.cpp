#include "image/stream_check.hpp"

#include <memory>
#include <string>

#include "boot/decode_kernel_stream.h"
#include "boot/payload_header.h"
#include "image/lzma_header.hpp"
#include "image/memory_map.hpp"
#include "image/texts.h"

namespace image_checks {

namespace {

// A console text as one quoted line: the boot stage's own line breaks dropped.
std::string printed(std::initializer_list<const char*> texts) {
    std::string line;
    for (const char* text : texts) line += text;
    std::erase(line, '\n');
    return "the boot stage would print \"" + line + "\" and halt";
}

problem refuse(std::string message, std::initializer_list<const char*> console, std::string advice = {}) {
    problem p{{std::move(message), printed(console)}};
    if (!advice.empty()) p.lines.push_back(std::move(advice));
    p.lines.push_back("--allow-bad-stream builds the image anyway");
    return p;
}

}  // namespace

std::optional<problem> check_stream(std::string_view name, const std::uint8_t* stream, std::size_t size) {
    if (auto p = check_input_size(input_kind::stream, name, size)) return p;
    const std::string file = "stream " + std::string(name);

    const lzma_header::fields header = lzma_header::read(stream);
    const std::uint8_t* cursor = stream;
    std::uint32_t kernel_size = 0;
    boot::decoder_state_words state{};
    if (!boot::read_header([&cursor] { return std::uint32_t{*cursor++}; }, kernel_size, state))
        return refuse(file + " has the properties byte " + std::to_string(header.properties) +
                          ", which the boot stage rejects (a valid one, lc + 9 * lp + 45 * pb, is below " +
                          std::to_string(LZMA_PROPERTIES_LIMIT) + ")",
                      {text_bad_properties});

    // Refused sizes get no kernel area: decode_kernel_stream touches none then.
    const bool size_accepted = boot::kernel_size_accepted(kernel_size);
    std::unique_ptr<std::uint8_t[]> kernel_area(new std::uint8_t[size_accepted ? kernel_size : 0]);
    std::unique_ptr<boot::decoder_cell[]> workspace(
        new boot::decoder_cell[memory_map::decoder_cells(state.lc + state.lp)]);
    const auto remaining = static_cast<std::uint32_t>(stream + size - cursor);
    const boot::decode_outcome outcome =
        boot::decode_kernel_stream(state, workspace.get(), cursor, remaining, kernel_area.get(), kernel_size);
    if (outcome == boot::decode_outcome::success) return std::nullopt;

    const std::initializer_list<const char*> data_error = {text_decompressing, text_failed, text_data_error};
    if (size_accepted)
        return refuse(file + " does not decode to its stated size of " + std::to_string(kernel_size) +
                          " bytes: its data is damaged or ends early",
                      data_error);
    const std::uint64_t field = header.size;
    if (field == lzma_header::unknown_size)
        return refuse(file + " states an unknown size (all ones in the header's size field); the boot stage "
                             "needs the kernel's size there",
                      data_error,
                      "build from the raw image with --kernel instead: the image build writes the exact size");
    const std::string low_half =
        field == kernel_size ? "" : " (the low half of the size field " + std::to_string(field) + ", all the boot stage reads)";
    return refuse(file + " states a kernel size of " + std::to_string(kernel_size) + " bytes" + low_half +
                      "; the boot stage takes 1 to " + std::to_string(memory_map::kernel_area_limit) +
                      " bytes (KERNEL_AREA_LIMIT)",
                  data_error);
}

}  // namespace image_checks

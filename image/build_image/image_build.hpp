// The image build's steps, in order: check everything up front, make the
// stream, link the boot stage with it at LINK_ADDRESS, cut the raw image, wrap
// it at KERNEL_LOAD_ADDRESS, write the listing, and commit the four files as
// one set. A step that cannot go on throws build_failure's failure or stopped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/build_image/child_process.hpp"
#include "image/build_image/command_line.hpp"
#include "image/build_image/output_set.hpp"
#include "image/input_checks.hpp"

class image_build {
public:
    explicit image_build(command_line::options c);
    void run();

private:
    void check_up_front();
    void make_stream();
    void link_boot_stage();
    void cut_raw_image();
    void wrap_raw_image();
    void write_listing();
    void commit();

    // Runs a tool of the build; its failure ends the build with `what` and
    // the tool's last word on it. Its messages are passed on as they came,
    // but for the encoder's, which go straight to the terminal (progress).
    child_process::run_result tool(const std::vector<std::string>& argv, const std::string& what,
                                   child_process::options how = {}, bool own_stderr = false);
    std::string preprocess(const std::string& script);
    void make_binary_object(const char* binary, const char* object, const std::string& section_flags, bool strip,
                            const std::string& directory, const std::string& what);
    image_checks::input_kind kind() const {
        return from_kernel_ ? image_checks::input_kind::kernel : image_checks::input_kind::stream;
    }
    std::uint32_t payload_start_for_probe();
    std::string work(const char* name) const { return set_.work_file(name); }
    child_process::options in_work(bool capture_out = false) const;

    command_line::options c_;
    image_checks::settings settings_;
    bool from_kernel_ = false;
    std::string input_;
    std::vector<std::uint8_t> stream_, raw_;
    std::uint32_t raw_size_ = 0;
    output_set::set set_;
    std::string cross_;
    std::string source_;
};

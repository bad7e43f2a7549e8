// build-image: the boot image file from a kernel raw image (or a ready .lzma
// stream): compress, first link at LINK_ADDRESS, raw image, wrap at
// KERNEL_LOAD_ADDRESS (image_build). Beside the image it keeps
// <image>.boot.elf (the first link, with symbols: bootsim reads it),
// <image>.map and <image>.lst.
//
// The four files are one set (output_set): built in a work folder beside the
// image and put in place together, or not at all. Inputs are never written.
// SIGINT, SIGTERM and SIGHUP end the build at once, children first, with the
// old set standing (interrupts, child_process).
//
// Exit status: 0 built; 1 refused or failed (one "build-image: error:" line,
// then advice); 2 bad command line; 128 + N stopped by signal N.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "image/build_image/build_failure.hpp"
#include "image/build_image/command_line.hpp"
#include "image/build_image/image_build.hpp"
#include "image/build_image/interrupts.hpp"

int main(int argc, char** argv) {
    interrupts::hold();
    const command_line::options c = command_line::parse(argc, argv);
    try {
        image_build(c).run();
        return 0;
    } catch (const build_failure::failure& f) {
        std::fprintf(stderr, "build-image: error: %s\n", f.lines.front().c_str());
        for (std::size_t i = 1; i < f.lines.size(); ++i) std::fprintf(stderr, "build-image:   %s\n", f.lines[i].c_str());
        return command_line::exit_failed;
    } catch (const build_failure::stopped& s) {
        const char* name = sigabbrev_np(s.signal);
        std::fprintf(stderr, "build-image: stopped by SIG%s; %s\n", name ? name : "?",
                     s.committed ? ("the new " + c.output + " and its sidecars were already in place").c_str()
                                 : (c.output + " and its sidecars are as they were").c_str());
        return 128 + s.signal;
    } catch (const std::exception& e) {
        // Nothing should get here; if it does, the work folder is gone all the same.
        std::fprintf(stderr, "build-image: error: %s\n", e.what());
        return command_line::exit_failed;
    }
}

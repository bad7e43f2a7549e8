// bootsim CLI: boots a boot image file in the emulator, prints the console as a
// terminal shows it, and says on stderr how the run ended.
// Exit status: 0 ended as expected with every check held; 1 it did not, or
// the report could not be written; 2 bad command line (nothing run, nothing
// written); 3 the image or its symbols could not be loaded.
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <variant>

#include "tools/bootsim/bootsim.hpp"
#include "tools/bootsim/command_line.hpp"
#include "tools/bootsim/report_file.hpp"
#include "tools/common/file_output.hpp"

namespace {

constexpr int exit_ok = 0, exit_failed = 1, exit_usage = 2, exit_load = 3;

// The files the run reads, which the report must never replace.
std::optional<std::string> report_replaces_an_input(const bootsim::CommandLine& cl) {
    const bootsim::Options& o = cl.options;
    const std::pair<const char*, std::optional<std::string>> inputs[] = {
        {"the image", o.image_path},
        {"the symbols file", o.symbols_path},
        // Even with --no-symbols: the report must not take the place of the image's own .boot.elf.
        {"the image's symbols file", o.image_path + ".boot.elf"},
        {"the --expect-kernel file", o.expect_kernel_path},
    };
    for (const auto& [what, path] : inputs)
        if (path && file_output::same_file(cl.json_path, *path))
            return "--json " + cl.json_path + " is the same file as " + what + " " + *path +
                   "; the report would replace it: give another --json path";
    return std::nullopt;
}

void print_outcome(const bootsim::Options& opt, const bootsim::Report& report) {
    std::cerr << "\nbootsim: stopped: " << bootsim::to_string(report.stop) << " at "
              << (report.stop_pc_known ? bootsim::hex32(report.stop_pc) : "an unknown pc");
    if (!report.stop_detail.empty()) std::cerr << " (" << report.stop_detail << ")";
    std::cerr << "\n";
    for (const std::string& f : report.failures) std::cerr << "bootsim: FAILED: " << f << "\n";
    if (!report.checks_skipped.empty()) {
        std::cerr << "bootsim: without symbols (" << opt.image_path << ".boot.elf) these checks were skipped: ";
        for (std::size_t i = 0; i < report.checks_skipped.size(); ++i)
            std::cerr << (i ? ", " : "") << report.checks_skipped[i];
        std::cerr << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit on the report is then a write error, not a kill.
    std::signal(SIGXFSZ, SIG_IGN);

    auto parsed = bootsim::parse_command_line(argc, argv);
    if (const auto* bad = std::get_if<bootsim::UsageError>(&parsed)) {
        std::cerr << "bootsim: " << bad->message << "\n" << bootsim::usage_text();
        return exit_usage;
    }
    const bootsim::CommandLine& cl = std::get<bootsim::CommandLine>(parsed);
    if (cl.help) {
        std::cout << bootsim::usage_text();
        return std::cout.flush() ? exit_ok : exit_failed;
    }

    std::optional<bootsim::ReportFile> report_file;
    if (!cl.json_path.empty()) {
        if (auto why = report_replaces_an_input(cl)) {
            std::cerr << "bootsim: " << *why << "\n";
            return exit_usage;
        }
        auto opened = bootsim::ReportFile::open(cl.json_path);
        if (const auto* why = std::get_if<std::string>(&opened)) {
            std::cerr << "bootsim: " << *why << "\n";
            return exit_usage;
        }
        report_file.emplace(std::move(std::get<bootsim::ReportFile>(opened)));
    }

    const bootsim::Report report = bootsim::run_boot(cl.options);
    // The console copy is part of what a run promises: one that did not reach
    // stdout (a full disk, a closed pipe) is not a run that went as expected.
    const bool console_lost = (std::fflush(stdout) != 0 || std::ferror(stdout)) && cl.options.echo_console;
    int status = !report.load_error.empty() ? exit_load : report.ok && !console_lost ? exit_ok : exit_failed;
    if (console_lost) std::cerr << "bootsim: the console could not be copied to stdout: " << std::strerror(errno) << "\n";
    if (report.load_error.empty()) print_outcome(cl.options, report);
    else std::cerr << "bootsim: " << report.load_error << "\n";

    // Also for a run that loaded nothing: no earlier report may outlive it.
    if (report_file) {
        std::ostringstream text;
        bootsim::write_json(report, text);
        if (auto why = report_file->write_and_commit(text.str())) {
            std::cerr << "bootsim: the report was not written: " << *why << "\n";
            if (status == exit_ok) status = exit_failed;
        }
    }
    return status;
}

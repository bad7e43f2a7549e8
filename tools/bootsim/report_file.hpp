// Where --json puts the report. Opened before the run, so a path that cannot
// take a report is refused before anything runs; written and committed once
// after it (through file_output: a regular file is replaced whole, a pipe or
// device written straight through) with SIGINT, SIGTERM and SIGHUP held. A
// run interrupted before that removes its temporary and leaves the earlier
// report as it was.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "tools/common/file_output.hpp"

namespace bootsim {

class ReportFile {
public:
    // The opened report, or why the path cannot take one.
    static std::variant<ReportFile, std::string> open(const std::string& path);

    ReportFile(ReportFile&&) noexcept = default;
    ~ReportFile();

    // Writes the whole text and puts it in place; why not, if it failed (the
    // earlier report then stands and no temporary is left).
    std::optional<std::string> write_and_commit(const std::string& text);

private:
    explicit ReportFile(file_output::output_file out) : out_(std::move(out)) {}
    file_output::output_file out_;
};

}  // namespace bootsim

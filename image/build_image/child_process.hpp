// Running the tools the build is made of (encoder, preprocessor, objcopy, ld,
// nm, objdump) as children that a stop signal ends at once: the child is sent
// SIGTERM (SIGKILL if it lingers) and reaped before build-image itself stops.
#pragma once

#include <string>
#include <vector>

namespace child_process {

struct run_result {
    int exit_status = -1;       // the child's exit status; -1 when it did not exit normally
    std::string how;            // "exit status N", "killed by signal N", or why it could not start
    std::string out;            // its stdout, when captured
    std::string err;            // its stderr, when captured
    int stopped_by = 0;         // a stop signal build-image received meanwhile (the child is gone)
    bool ok() const { return exit_status == 0 && stopped_by == 0; }
};

struct options {
    std::string directory;      // run there (empty: build-image's own)
    bool capture_out = false;   // else stdout goes to build-image's stderr
    bool capture_err = false;   // else stderr is build-image's stderr
};

run_result run(const std::vector<std::string>& argv, const options& how = {});

}  // namespace child_process

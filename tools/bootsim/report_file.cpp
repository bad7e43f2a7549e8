#include "tools/bootsim/report_file.hpp"

#include <csignal>
#include <optional>
#include <cstring>
#include <unistd.h>

namespace bootsim {

namespace {

// The stop signals, and SIGPIPE: a console piped into a reader that has gone
// ends the run the same way.
constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The temporary a signal handler must remove: a fixed buffer, as the handler
// may only call async-signal-safe functions. Empty when there is none.
char pending_temporary[4096];

extern "C" void remove_temporary_and_die(int signal_number) {
    if (pending_temporary[0] != '\0') ::unlink(pending_temporary);
    // Only now the default action: a second signal that came meanwhile was
    // held (sa_mask), so the temporary is gone before any of them ends the
    // process, as it would have without us.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void set_pending_temporary(const std::string& path) {
    if (path.size() >= sizeof pending_temporary) return;  // mkstemp names are short; never truncated
    std::memcpy(pending_temporary, path.c_str(), path.size() + 1);
}

void install_clean_up() {
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_die;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (int s : interrupting_signals) sigaddset(&action.sa_mask, s);
    for (int s : interrupting_signals) {
        struct sigaction old {};
        // A signal ignored by whoever started us stays ignored.
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
    }
}

// Holds the interrupting signals for its lifetime.
class signals_held {
public:
    signals_held() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : interrupting_signals) sigaddset(&set, s);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~signals_held() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t old_;
};

}  // namespace

std::variant<ReportFile, std::string> ReportFile::open(const std::string& path) {
    // A pipe or device leaves nothing to clean up, and its open may wait for
    // a reader: a signal must be able to end that wait.
    if (file_output::writes_straight_through(path)) {
        file_output::output_file out = file_output::output_file::open(path);
        if (!out.error().empty()) return out.error();
        return std::variant<ReportFile, std::string>(std::in_place_index<0>, ReportFile(std::move(out)));
    }
    // The temporary is created and registered for clean-up in one step.
    const signals_held held;
    file_output::output_file out = file_output::output_file::open(path);
    if (!out.error().empty()) return out.error();
    set_pending_temporary(out.temporary());
    install_clean_up();
    return std::variant<ReportFile, std::string>(std::in_place_index<0>, ReportFile(std::move(out)));
}

ReportFile::~ReportFile() {
    if (out_.temporary().empty()) {  // moved from, committed, or a pipe or device
        out_.discard();
        return;
    }
    const signals_held held;
    out_.discard();
    pending_temporary[0] = '\0';
}

std::optional<std::string> ReportFile::write_and_commit(const std::string& text) {
    // Straight through, a write may wait for the reader; nothing to clean up.
    std::optional<signals_held> held;
    if (!out_.straight_through()) held.emplace();
    std::optional<std::string> why = out_.write(text.data(), text.size());
    if (!why) why = out_.commit();
    if (why) out_.discard();
    pending_temporary[0] = '\0';
    return why;
}

}  // namespace bootsim

#include "tools/bootsim/report_file.hpp"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace bootsim {

namespace {

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary a signal handler must remove: a fixed buffer, as the handler
// may only call async-signal-safe functions. Empty when there is none.
char pending_temporary[4096];

extern "C" void remove_temporary_and_die(int signal_number) {
    if (pending_temporary[0] != '\0') ::unlink(pending_temporary);
    // SA_RESETHAND restored the default action: the signal, held until this
    // handler returns, then ends the process as it would have.
    ::raise(signal_number);
}

void set_pending_temporary(const std::string& path) {
    if (path.size() >= sizeof pending_temporary) return;  // mkstemp names are short; never truncated
    std::memcpy(pending_temporary, path.c_str(), path.size() + 1);
}

void install_clean_up() {
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_die;
    action.sa_flags = SA_RESETHAND;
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
    const signals_held held;
    std::optional<std::string> why = out_.write(text.data(), text.size());
    if (!why) why = out_.commit();
    if (why) out_.discard();
    pending_temporary[0] = '\0';
    return why;
}

}  // namespace bootsim

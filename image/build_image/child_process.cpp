#include "image/build_image/child_process.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "image/build_image/interrupts.hpp"

extern char** environ;

namespace child_process {

namespace {

// How long a child may take to go after SIGTERM before it gets SIGKILL.
constexpr int grace_ms = 500;

struct pipe_pair {
    int read = -1, write = -1;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void close_read() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// Drains whatever is ready on the capture pipes into their strings.
void drain(pipe_pair& p, std::string& into) {
    if (p.read < 0) return;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(p.read, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) p.close_read();  // end of file
        return;                      // EAGAIN or an error: nothing more now
    }
}

std::string describe(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Ends a child: SIGTERM, then SIGKILL after the grace time; reaps it.
void end_child(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int waited = 0; waited < grace_ms; waited += 10) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

run_result run(const std::vector<std::string>& argv, const options& how) {
    run_result r;
    pipe_pair out, err;
    if ((how.capture_out && !out.open()) || (how.capture_err && !err.open())) {
        r.how = std::string("cannot make a pipe: ") + std::strerror(errno);
        for (pipe_pair* p : {&out, &err}) {
            p->close_read();
            p->close_write();
        }
        return r;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int set_up = 0;
    if (!how.directory.empty()) set_up |= posix_spawn_file_actions_addchdir_np(&actions, how.directory.c_str());
    // A child's stdout is never build-image's stdout: that is for --help alone.
    set_up |= posix_spawn_file_actions_adddup2(&actions, how.capture_out ? out.write : STDERR_FILENO, STDOUT_FILENO);
    if (how.capture_err) set_up |= posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    set_up |= posix_spawnattr_setsigmask(&attr, &none);
    set_up |= posix_spawnattr_setsigdefault(&attr, &interrupts::child_defaults());
    set_up |= posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        set_up != 0 ? ENOMEM : ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    out.close_write();
    err.close_write();
    if (spawned != 0) {
        r.how = std::string("cannot run it: ") + std::strerror(spawned);
        out.close_read();
        err.close_read();
        return r;
    }
    for (pipe_pair* p : {&out, &err})
        if (p->read >= 0) ::fcntl(p->read, F_SETFL, O_NONBLOCK);

    int status = 0;
    for (;;) {
        // Wait for output, the child's end or a stop signal: short waits on
        // each, so none of them can hold up the others.
        pollfd fds[2];
        nfds_t n = 0;
        for (pipe_pair* p : {&out, &err})
            if (p->read >= 0) fds[n++] = pollfd{p->read, POLLIN, 0};
        if (n > 0) ::poll(fds, n, 20);
        drain(out, r.out);
        drain(err, r.err);

        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        const int sig = interrupts::take_or_child(n > 0 ? 0 : 20);
        if (sig != 0) {
            end_child(pid);
            out.close_read();
            err.close_read();
            r.stopped_by = sig;
            r.how = "stopped: build-image received signal " + std::to_string(sig);
            return r;
        }
    }
    // What the child wrote before it ended is in the pipes now; a process it
    // left behind may hold them open, so read what is there and no more.
    drain(out, r.out);
    drain(err, r.err);
    out.close_read();
    err.close_read();
    r.how = describe(status);
    r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A Ctrl-C on the terminal or a kill of the whole process group reaches
    // the child and build-image at once: that is a stop, not the tool failing.
    // A child ended by a stop signal gets a moment for build-image's own.
    const bool by_stop_signal = WIFSIGNALED(status) && interrupts::is_stop_signal(WTERMSIG(status));
    r.stopped_by = interrupts::take(by_stop_signal ? 100 : 0);
    return r;
}

}  // namespace child_process

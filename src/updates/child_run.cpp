/*
 * Runs a program to its end and reports how it went. run_child opens the pipes it needs, starts
 * the child, closes its own copies of the child's ends, feeds the input, drains both outputs, and
 * only then waits for the exit status. That order matters: a child whose output is not read can
 * block on a full pipe and never exit.
 */
#include "updates/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "core/thread_marks.h"
#include "platform/child_start.h"

namespace velta::updates {

namespace {

// Owns both ends of a pipe, with -1 for a closed one. Closing resets the number, so a repeated
// close or the destructor cannot hit a descriptor reused elsewhere.
struct PipeEnds {
    int read = -1;
    int write = -1;
    ~PipeEnds() {
        close_read();
        close_write();
    }
    bool open() {
        int fds[2];
        // Close-on-exec keeps these ends out of other programs started meanwhile; a stray copy of
        // a write end would hold back the end of file.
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

void feed(int fd, const std::string& input) {
    // A child that stops reading gives EPIPE here, not a dead process:
    // SIGPIPE is blocked in this thread and a pending one taken back.
    sigset_t pipe_set, previous;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &previous);
    bool broken = false;
    std::size_t off = 0;
    while (off < input.size()) {
        const ssize_t n = ::write(fd, input.data() + off, input.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken = n < 0 && errno == EPIPE;
            break;
        }
        // A pipe may take only part of the data, so the next write starts after what was accepted.
        off += static_cast<std::size_t>(n);
    }
    if (broken) {
        // A zero timeout takes the pending SIGPIPE without waiting. Left pending, it would be
        // delivered as soon as the old mask is restored.
        const timespec none{0, 0};
        ::sigtimedwait(&pipe_set, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Both streams together, so that a child filling one is never stuck on it.
void drain(PipeEnds& out, std::string& output, PipeEnds& err, std::string& errors) {
    PipeEnds* ends[2] = {&out, &err};
    std::string* sinks[2] = {&output, &errors};
    char buf[4096];
    while (out.read >= 0 || err.read >= 0) {
        pollfd fds[2];
        for (int i = 0; i < 2; ++i) {
            fds[i].fd = ends[i]->read;  // a negative descriptor is left out by poll
            fds[i].events = POLLIN;
            fds[i].revents = 0;
        }
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // Tests for any event, not just POLLIN, because a closed pipe may report POLLHUP
            // alone. The read then returns 0 and closes this end, which is what finally ends the
            // loop.
            if (ends[i]->read < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(ends[i]->read, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) ends[i]->close_read();
            else sinks[i]->append(buf, static_cast<std::size_t>(got));
        }
    }
}

}  // namespace

ChildExit run_child(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                    ChildOutput output) {
    refuse_blocking_call("child-process wait (run_child)");
    ChildExit result;
    if (argv.empty()) {
        // An empty argument list is reported like a program that does not exist.
        result.start_errno = ENOENT;
        return result;
    }
    const bool capture = output == ChildOutput::captured;
    PipeEnds in, out, err;
    if ((input && !in.open()) || (capture && (!out.open() || !err.open()))) {
        result.start_errno = errno;
        return result;
    }
    platform::ChildStart start{.argv = argv};
    if (input) start.descriptors.push_back({in.read, 0});
    else if (capture) start.descriptors.push_back({platform::kNullDevice, 0});
    if (capture) {
        start.descriptors.push_back({out.write, 1});
        start.descriptors.push_back({err.write, 2});
    }
    pid_t pid = 0;
    const int rc = platform::start_child(start, pid);
    // The parent must drop the child's ends: while it held a write end itself, drain would never
    // see end of file, and while it held the read end, feed would never get EPIPE.
    in.close_read();
    out.close_write();
    err.close_write();
    if (rc != 0) {
        result.start_errno = rc;
        return result;
    }
    if (input) {
        feed(in.write, *input);
        // Gives the child end of file on its standard input; a program that reads to the end would
        // otherwise wait forever.
        in.close_write();
    }
    if (capture) drain(out, result.output, err, result.errors);
    int status = 0;
    pid_t waited = -1;
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0) {
        // Reaped elsewhere (ECHILD): how it ended is not known.
        result.wait_errno = errno;
        return result;
    }
    // `code` and `signal` exclude each other: exit status 3 gives code 3 and signal 0, while a
    // child ended by SIGKILL gives no code and signal 9.
    if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace velta::updates

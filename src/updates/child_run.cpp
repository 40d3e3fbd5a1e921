#include "updates/child_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "core/thread_marks.h"

namespace velta::updates {

ChildExit run_child(const std::vector<std::string>& argv, const std::optional<std::string>& input,
                    ChildOutput output) {
    refuse_blocking_call("child-process wait (run_child)");
    ChildExit result;
    if (argv.empty()) {
        result.start_errno = ENOENT;
        return result;
    }
    int in[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
        if (::pipe2(in, O_CLOEXEC) != 0) {
            result.start_errno = errno;
            posix_spawn_file_actions_destroy(&actions);
            return result;
        }
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    }
    const bool capture = output == ChildOutput::captured;
    int out[2] = {-1, -1};
    if (capture) {
        if (::pipe2(out, O_CLOEXEC) != 0) {
            result.start_errno = errno;
            if (input) {
                ::close(in[0]);
                ::close(in[1]);
            }
            posix_spawn_file_actions_destroy(&actions);
            return result;
        }
        if (!input) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (input) ::close(in[0]);
    if (capture) ::close(out[1]);
    if (rc != 0) {
        if (input) ::close(in[1]);
        if (capture) ::close(out[0]);
        result.start_errno = rc;
        return result;
    }
    if (input) {
        // A child that stops reading gives EPIPE here, not a dead process:
        // SIGPIPE is blocked in this thread and a pending one taken back.
        sigset_t pipe_set, previous;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_set, &previous);
        bool broken = false;
        std::size_t off = 0;
        while (off < input->size()) {
            const ssize_t n = ::write(in[1], input->data() + off, input->size() - off);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                broken = n < 0 && errno == EPIPE;
                break;
            }
            off += static_cast<std::size_t>(n);
        }
        ::close(in[1]);
        if (broken) {
            const timespec none{0, 0};
            ::sigtimedwait(&pipe_set, nullptr, &none);
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    if (capture) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            result.output.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace velta::updates

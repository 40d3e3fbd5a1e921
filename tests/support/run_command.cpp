/*
 * Starts the program with its three standard streams on pipes, then feeds the input and collects
 * both outputs in one poll loop, and finally reaps the child for its status. The loop lasts until
 * both outputs reach end of file, whether or not all the input was taken.
 */
#include "support/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace velta::test {

CommandResult run_command(const std::vector<std::string>& argv, const std::string& input) {
    CommandResult r;
    int in[2], out[2], err[2];
    // Close-on-exec keeps the child from inheriting the pipe ends themselves; the dup2 actions
    // below give it copies without that flag.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return r;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn, not fork: a sanitizer-built test process holds about a
    // gigabyte of mapped pages, and forking it copied their page tables for
    // every doveadm or openssl call (the fixtures make thousands).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // What a shell answers for a program it could not start.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        r.status = 127;
        return r;
    }
    // The parent must drop its copies of the child's ends: while it held a write end of an output
    // pipe, read would never report end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A child that exits without reading its input then makes write fail with EPIPE instead of
    // killing the test process; the setting stays for the whole process.
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    if (input.empty()) close(in[1]);
    bool in_open = !input.empty();
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        // poll skips a negative descriptor, so a finished input no longer wakes the loop.
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_open ? in[1] : -1, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            bool& open = i == 0 ? out_open : err_open;
            if (!open || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                open = false;
                continue;
            }
            (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
        }
        if (in_open && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in[1], input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n <= 0 || written == input.size()) {
                close(in[1]);
                in_open = false;
            }
        }
    }
    if (in_open) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit with 3 gives 3; a child ended by a signal gives -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace velta::test

/*
 * Spawns gpg in its own process group, feeds it from a writer thread and collects its three output
 * streams in a poll loop on the calling thread. Once all the pipes are closed, it reaps the child
 * and joins the writer. One deadline, counted from the spawn, covers both the draining and the
 * reaping. The writer holds a reference into the result, so it has to be joined before the result
 * is moved out.
 */
#include "mail/security/pgp/gpg_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/thread_marks.h"
#include "platform/child_start.h"

extern char** environ;

namespace velta::mail {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor, with -1 for none. It can be moved but not copied, so a descriptor is closed
// by one owner only; release() hands it over without closing it.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

std::string errno_text(int e) { return std::strerror(e); }

// A pipe whose child end sits above the standard descriptors, so that the
// dup2 actions of the child never read a descriptor an earlier action wrote.
bool make_pipe(Fd& read_end, Fd& write_end, bool child_reads, int& err) {
    int p[2];
    // Close-on-exec keeps these ends out of other children started meanwhile. One that inherited a
    // write end would hold the pipe open, and the reader would not see its end.
    if (::pipe2(p, O_CLOEXEC) != 0) {
        err = errno;
        return false;
    }
    Fd r(p[0]), w(p[1]);
    Fd& child = child_reads ? r : w;
    // With descriptor 1 closed in the parent, pipe2 could return 1 itself, and the child's dup2
    // onto 1 would overwrite it. The duplicate is 10 or higher; assigning it below closes the low
    // original.
    const int moved = ::fcntl(child.fd, F_DUPFD_CLOEXEC, 10);
    if (moved < 0) {
        err = errno;
        return false;
    }
    child = Fd(moved);
    read_end = std::move(r);
    write_end = std::move(w);
    return true;
}

void set_nonblocking(int fd) {
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// Writes everything, then closes the pipe. SIGPIPE is blocked in this thread
// so that a child that stops reading turns into EPIPE, not a dead process.
void write_all(int fd, std::vector<std::uint8_t> data, bool wipe, std::optional<std::string>& error) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno_text(errno);
            break;
        }
        off += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Reached after a write error too, as the loop above breaks instead of returning. The capacity
    // is wiped rather than the size, to cover the whole allocation.
    if (wipe && data.capacity() > 0) OPENSSL_cleanse(data.data(), data.capacity());
}

// The negative pid addresses the whole group, so helpers gpg started in it die as well. The wait
// then reaps the child, which would otherwise stay a zombie.
void kill_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::string gpg_timeout_text(std::chrono::milliseconds deadline) {
    // Rounds up: 1500 ms gives 2499 / 1000 = 2 s, while 1000 ms gives 1999 / 1000 = 1 s.
    const auto secs = (deadline.count() + 999) / 1000;
    return fmt::format("délai dépassé : gpg arrêté après {} s", secs);
}

GpgProcessResult run_gpg_process(GpgInvocation inv) {
    refuse_blocking_call("child-process wait (run_gpg_process)");
    GpgProcessResult res;
    // Moves the whole result out, including any output collected so far. A running writer must be
    // joined first, since it may still write to res.exit.write_error.
    const auto fail = [&](GpgProcessError::Kind k, std::string text) {
        res.error = GpgProcessError{k, std::move(text)};
        return std::move(res);
    };

    int err = 0;
    Fd in_r, in_w, out_r, out_w, err_r, err_w, st_r, st_w;
    const bool feeds = inv.input.has_value();
    if ((feeds && !make_pipe(in_r, in_w, true, err)) || !make_pipe(out_r, out_w, false, err) ||
        !make_pipe(err_r, err_w, false, err) || !make_pipe(st_r, st_w, false, err))
        return fail(GpgProcessError::Kind::Start, errno_text(err));

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // Blocked signals and ignored ones survive an exec, so the child gets an empty mask and the
    // default SIGPIPE. Process group 0 makes it the leader of a new group whose id is its pid,
    // which kill_group relies on.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    platform::ChildStart start;
    start.argv.push_back("gpg");
    start.argv.insert(start.argv.end(), inv.args.begin(), inv.args.end());
    start.search_path = true;
    start.descriptors = {{feeds ? in_r.fd : platform::kNullDevice, 0}, {out_w.fd, 1}, {err_w.fd, 2}, {st_w.fd, 3}};
    start.attributes = &attr;

    pid_t pid = -1;
    const int rc = platform::start_child(start, pid);
    posix_spawnattr_destroy(&attr);
    // The parent must drop the child's ends. While it held a write end, the reads below would
    // never reach end of file; while it held the read end of standard input, the writer would not
    // get EPIPE from a dead child.
    in_r.reset();
    out_w.reset();
    err_w.reset();
    st_w.reset();
    if (rc != 0) return fail(GpgProcessError::Kind::Start, errno_text(rc));

    const auto deadline = Clock::now() + inv.deadline;
    // Writing from this thread could deadlock: gpg would block on a full output pipe while we
    // block on its full input pipe.
    std::thread writer;
    if (feeds) {
        // The input buffer is moved, not copied, so the writer's wipe reaches the one buffer. in_w
        // keeps its descriptor until the thread exists, so a failed start still closes it.
        try {
            writer = std::thread(write_all, in_w.fd, std::move(*inv.input), inv.wipe_input,
                                 std::ref(res.exit.write_error));
            in_w.release();  // the writer closes it
        } catch (const std::system_error&) {
            kill_group(pid);
            return fail(GpgProcessError::Kind::Stdin, "stdin");
        }
    }
    const auto join_writer = [&] {
        if (writer.joinable()) writer.join();
    };

    std::array<Fd*, 3> fds{&out_r, &err_r, &st_r};
    std::array<std::vector<std::uint8_t>*, 3> sinks{&res.exit.out, &res.exit.err, &res.exit.status};
    // The inner loop reads until EAGAIN; on a blocking descriptor it would hang on one stream and
    // miss the deadline.
    for (Fd* f : fds) set_nonblocking(f->fd);
    const auto remaining_ms = [&]() -> int {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // poll takes an int, so long waits are capped at 2^30 ms and the loop simply polls again.
        // Less than one millisecond left counts as expired.
        return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    };
    const auto timed_out = [&] {
        // Kill first: a writer stuck on a full pipe only returns once the reading end is gone, so
        // joining before that could block for good.
        kill_group(pid);
        join_writer();
        return fail(GpgProcessError::Kind::Timeout, gpg_timeout_text(inv.deadline));
    };

    std::array<std::uint8_t, 65536> buf{};
    for (;;) {
        std::array<pollfd, 3> pfd{};
        std::array<int, 3> which{};
        nfds_t n = 0;
        for (int i = 0; i < 3; ++i) {
            if (fds[i]->fd < 0) continue;
            pfd[n] = pollfd{fds[i]->fd, POLLIN, 0};
            // Closed streams are left out, so positions shift: with standard error finished,
            // pfd[1] is the status pipe and which[1] is 2.
            which[n] = i;
            ++n;
        }
        if (n == 0) break;
        const int ms = remaining_ms();
        if (ms == 0) return timed_out();
        const int pr = ::poll(pfd.data(), n, ms);
        if (pr < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            kill_group(pid);
            join_writer();
            return fail(GpgProcessError::Kind::Wait, errno_text(e));
        }
        if (pr == 0) continue;  // the deadline check above ends the loop
        for (nfds_t k = 0; k < n; ++k) {
            // Also true for a hang-up without data, which poll reports unasked; the read then
            // returns 0 and the stream is closed.
            if (pfd[k].revents == 0) continue;
            Fd& f = *fds[which[k]];
            for (;;) {
                const ssize_t r = ::read(f.fd, buf.data(), buf.size());
                if (r > 0) {
                    sinks[which[k]]->insert(sinks[which[k]]->end(), buf.data(), buf.data() + r);
                    continue;
                }
                if (r < 0 && errno == EINTR) continue;
                if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                f.reset();  // end of file or a read error
                break;
            }
        }
    }

    // Every pipe is at its end; the child is exiting.
    int st = 0;
    // A child can close its pipes and keep running, so the wait polls every millisecond instead of
    // blocking past the deadline.
    for (;;) {
        const pid_t w = ::waitpid(pid, &st, WNOHANG);
        if (w == pid) break;
        if (w < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            join_writer();
            return fail(GpgProcessError::Kind::Wait, errno_text(e));
        }
        if (remaining_ms() == 0) return timed_out();
        ::usleep(1000);
    }
    // A failed write does not fail the run; it stays in exit.write_error for the caller.
    join_writer();
    if (WIFEXITED(st)) res.exit.exit_code = WEXITSTATUS(st);
    return res;
}

}  // namespace velta::mail

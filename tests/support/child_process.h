#pragma once
// Child processes for end-to-end tests: spawned with an explicit environment,
// stopped (SIGTERM, then SIGKILL) with everything they started when the
// handle goes away.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane_test {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
    ChildProcess& operator=(ChildProcess&& o) noexcept;

    // argv[0] is the program path. `keep_fd` (>= 0) stays open in the child;
    // stdout and stderr go to `log_path` when given.
    static std::optional<ChildProcess> spawn(const std::vector<std::string>& argv,
                                             const std::map<std::string, std::string>& env_overrides,
                                             const std::string& log_path = {}, int keep_fd = -1);

    pid_t pid() const { return pid_; }
    bool running() const;
    // SIGTERM to it, its process group and every process it started (one
    // that left the group too), then SIGKILL to those still there after
    // `grace`; returns once all of them are gone.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
};

// Waits until `done()` is true or the deadline passes; polls every 20 ms.
template <class F>
bool wait_until(F done, std::chrono::milliseconds timeout);

// The program's path: an absolute path as given, else looked up in PATH.
std::optional<std::string> find_program(const std::string& name);

// A free TCP port on 127.0.0.1 (bound, read and released).
int free_loopback_port();

std::string read_file(const std::string& path);

// A sanitizer's options (ASAN_OPTIONS, UBSAN_OPTIONS) as this process has
// them, with `extra` after them for a child: a later flag wins, and the
// child's reports still go where the test command reads them.
std::string sanitizer_options_with(const char* variable, const std::string& extra);

// A new directory "/tmp/corvane-<name>-XXXXXX" for a mail peer. Under /tmp
// whatever TMPDIR says: the peer's own processes run as other users and must
// reach it (a test may point TMPDIR at a private folder).
std::string make_peer_dir(const std::string& name);

}  // namespace corvane_test

#include <thread>

template <class F>
bool corvane_test::wait_until(F done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

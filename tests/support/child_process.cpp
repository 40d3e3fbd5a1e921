#include "child_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <sstream>

extern char** environ;

namespace corvane_test {

ChildProcess::~ChildProcess() { stop(); }

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        stop();
        pid_ = o.pid_;
        o.pid_ = -1;
    }
    return *this;
}

std::optional<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                const std::map<std::string, std::string>& env_overrides,
                                                const std::string& log_path, int keep_fd) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env_overrides) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!log_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (keep_fd >= 0) {
        // Clear close-on-exec on the inherited descriptor.
        int flags = fcntl(keep_fd, F_GETFD);
        fcntl(keep_fd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so stopping it reaches the processes it starts.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::nullopt;
    return ChildProcess(pid);
}

bool ChildProcess::running() const {
    if (pid_ <= 0) return false;
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
}

namespace {

struct ProcEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    bool zombie = false;
};

// Every process's parent, group and whether it is a zombie, from /proc.
std::vector<ProcEntry> proc_entries() {
    std::vector<ProcEntry> out;
    std::error_code ec;
    for (const auto& d : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = d.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(d.path().string() + "/stat");
        // "pid (comm) state ppid pgrp ...": the name may hold spaces and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        ProcEntry e;
        if (!(rest >> state >> e.parent >> e.group)) continue;
        e.pid = static_cast<pid_t>(std::atoi(name.c_str()));
        e.zombie = state == 'Z' || state == 'X';
        out.push_back(e);
    }
    return out;
}

// `known` grown by every live process of group `group` and every live
// descendant of a known one (a process that left the group is still the
// child of one that started it); the live ones among them.
std::set<pid_t> live_members(pid_t group, std::set<pid_t>& known) {
    const std::vector<ProcEntry> entries = proc_entries();
    for (bool grew = true; grew;) {
        grew = false;
        for (const ProcEntry& e : entries) {
            if (e.zombie || known.count(e.pid)) continue;
            if (e.group == group || known.count(e.parent)) grew = known.insert(e.pid).second || grew;
        }
    }
    std::set<pid_t> live;
    for (const ProcEntry& e : entries)
        if (!e.zombie && known.count(e.pid)) live.insert(e.pid);
    return live;
}

void signal_all(pid_t group, const std::set<pid_t>& members, int sig) {
    ::kill(-group, sig);
    for (pid_t p : members) ::kill(p, sig);
}

}  // namespace

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return;
    pid_t pid = std::exchange(pid_, -1);
    // Whatever it started, taken before the signal: once their parent is
    // gone, processes that left its group are known by no one else.
    std::set<pid_t> known{pid};
    signal_all(pid, live_members(pid, known), SIGTERM);
    int status = 0;
    bool reaped = false;
    const auto all_gone = [&] {
        if (!reaped) reaped = waitpid(pid, &status, WNOHANG) != 0;
        return reaped && live_members(pid, known).empty();
    };
    // Nothing it started outlives it: a driver that ends at once on the
    // signal leaves its wrapper and program behind, so everything is waited
    // for and killed when it stays.
    if (!wait_until(all_gone, grace)) {
        signal_all(pid, live_members(pid, known), SIGKILL);
        wait_until(all_gone, std::chrono::milliseconds(10000));
    }
    if (!reaped) waitpid(pid, &status, 0);
}

std::optional<std::string> find_program(const std::string& name) {
    if (!name.empty() && name[0] == '/') return access(name.c_str(), X_OK) == 0 ? std::optional(name) : std::nullopt;
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

std::string read_file(const std::string& path) {
    // Plain reads: a /proc file whose process ends while it is read fails
    // the read (ESRCH), which a stream would throw as an exception.
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

std::string sanitizer_options_with(const char* variable, const std::string& extra) {
    const char* given = std::getenv(variable);
    return given && *given ? std::string(given) + ":" + extra : extra;
}

std::string make_peer_dir(const std::string& name) {
    std::string tmpl = "/tmp/corvane-" + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

}  // namespace corvane_test

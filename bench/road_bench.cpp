// The page's road: calls per second and p50 / p99 from the page's `invoke` to
// its resolved value, one call in flight, for answers of the size given as the
// argument (each call's time is taken by the program, see road/road_loop.h). Ours is corvane_road_app (the program's shell serving a page that
// runs the loop, the command answered from a runtime worker); the anchor is
// corvane_road_anchor (a bare WebKitGTK page whose message handler answers a
// string of the same size in the message's context). Both run the same loop
// under one Xvfb, one after the other in the same benchmark run; each call's
// sample is kept as CSV under the run's folder, with each program's output.
//
// CORVANE_BENCH_ROAD_SECONDS (default 5) and CORVANE_BENCH_ROAD_CALLS (default
// 5000) bound each size's timed calls; CORVANE_BENCH_ROAD_OURS runs another
// build of ours (an older tree's corvane_road_app); CORVANE_BENCH_ROAD_OUT
// names the folder (default road-samples/<UTC time> beside the benchmark).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "road/road_loop.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velta::bench::road::RoadSample;

std::string road_env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// Starts argv with the environment given on top of this process's, output to
// `log_path`, `keep_fd` left open; -1 when it could not.
pid_t road_spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& log_path, int keep_fd = -1) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (auto eq = kv.find('='); eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v.empty()) all.erase(k);
        else all[k] = v;
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : all) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, fcntl(keep_fd, F_GETFD) & ~FD_CLOEXEC);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own: stopping it stops the web engine's processes too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

void road_stop(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 150; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The process's end: "exit N" or "signal N (name)"; "timeout" when it was stopped.
std::string road_wait(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            kill(-pid, SIGKILL);  // what the program left of the engine's processes
            if (WIFSIGNALED(status))
                return fmt::format("signal {} ({})", WTERMSIG(status), strsignal(WTERMSIG(status)));
            return fmt::format("exit {}", WEXITSTATUS(status));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    road_stop(pid);
    return "timeout";
}

struct RoadDisplay {
    pid_t pid = -1;
    std::string name;
    RoadDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = road_spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24",
                          "-nolisten", "tcp"},
                         {}, "/dev/null", fds[1]);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (pid > 0 && poll(&p, 1, 15000) > 0) {
            char buf[16];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
            if (number.find('\n') != std::string::npos) break;
        }
        close(fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
        if (!number.empty()) name = ":" + number;
    }
    ~RoadDisplay() { road_stop(pid); }
    RoadDisplay(const RoadDisplay&) = delete;
    RoadDisplay& operator=(const RoadDisplay&) = delete;
};

const fs::path& road_out_dir() {
    static const fs::path dir = [] {
        std::string out = road_env("CORVANE_BENCH_ROAD_OUT", "");
        if (out.empty()) {
            char stamp[32];
            const std::time_t now = std::time(nullptr);
            std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", std::gmtime(&now));
            out = (fs::path(CORVANE_BENCH_HELPER_DIR) / "road-samples" / stamp).string();
        }
        fs::create_directories(out);
        return fs::path(out);
    }();
    return dir;
}

struct RoadFigures {
    std::size_t calls = 0;        // timed calls with a sample
    unsigned long long answered = 0;  // answers the page received, warm-up included
    double per_second = 0;
    double p50_us = 0;
    double p99_us = 0;
    std::string end;
};

double road_percentile(std::vector<double> sorted, double q) {
    if (sorted.empty()) return 0;
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

RoadFigures road_figures(const std::vector<RoadSample>& samples, std::string end) {
    RoadFigures f;
    f.end = std::move(end);
    f.calls = samples.size();
    if (samples.empty()) return f;
    std::vector<double> us;
    for (const auto& s : samples) us.push_back(s.us);
    std::sort(us.begin(), us.end());
    f.p50_us = road_percentile(us, 0.50);
    f.p99_us = road_percentile(us, 0.99);
    double total_us = 0;
    for (double t : us) total_us += t;
    f.per_second = total_us > 0 ? static_cast<double>(samples.size()) * 1e6 / total_us : 0;
    return f;
}

// One program's run at one size: its samples file and output under the run's folder.
RoadFigures road_run(const std::string& side, const std::string& program, const RoadDisplay& display,
                     std::size_t size) {
    const fs::path dir = road_out_dir();
    const std::string stem = fmt::format("{}-{}", side, size);
    const fs::path samples = dir / (stem + ".csv");
    const fs::path count = dir / (stem + ".count");
    const fs::path profile = dir / (stem + "-profile");
    fs::remove_all(profile);
    fs::create_directories(profile / "runtime");
    fs::permissions(profile / "runtime", fs::perms::owner_all);
    const std::string seconds = road_env("CORVANE_BENCH_ROAD_SECONDS", "5");
    const std::string calls = road_env("CORVANE_BENCH_ROAD_CALLS", "5000");
    const std::map<std::string, std::string> env = {
        {"DISPLAY", display.name},
        {"GDK_BACKEND", "x11"},
        {"WAYLAND_DISPLAY", ""},
        {"XDG_DATA_HOME", (profile / "data").string()},
        {"XDG_CACHE_HOME", (profile / "cache").string()},
        {"XDG_CONFIG_HOME", (profile / "config").string()},
        {"XDG_RUNTIME_DIR", (profile / "runtime").string()},
        {"NO_AT_BRIDGE", "1"},
        // Both views paint on the processor (the anchor asks for it itself).
        {"CORVANE_WEBVIEW_GPU", "off"},
    };
    const pid_t pid = road_spawn({program, "--sizes", std::to_string(size), "--warmup", "20", "--calls", calls,
                                  "--seconds", seconds, "--samples", samples.string(), "--count", count.string()},
                                 env, (dir / (stem + ".log")).string());
    if (pid <= 0) return road_figures({}, "not started");
    const auto limit = std::chrono::seconds(60 + static_cast<long>(std::stod(seconds)));
    std::string end = road_wait(pid, limit);
    std::error_code ec;
    fs::remove_all(profile, ec);
    RoadFigures f = road_figures(velta::bench::road::read_sample_file(samples.string()), std::move(end));
    const unsigned long long arrivals = velta::bench::road::read_arrival_count(count.string());
    f.answered = arrivals > 0 ? arrivals - 1 : 0;
    return f;
}

void road_report(benchmark::State& state, const std::string& side, const RoadFigures& f) {
    state.counters[side + "_calls_per_s"] = f.per_second;
    state.counters[side + "_p50_us"] = f.p50_us;
    state.counters[side + "_p99_us"] = f.p99_us;
    state.counters[side + "_calls"] = static_cast<double>(f.calls);
    state.counters[side + "_answered"] = static_cast<double>(f.answered);
}

void BM_PageRoad(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    RoadDisplay display;
    if (display.name.empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const std::string helpers = CORVANE_BENCH_HELPER_DIR;
    const std::string ours_program = road_env("CORVANE_BENCH_ROAD_OURS", (helpers + "/corvane_road_app").c_str());
    RoadFigures ours, anchor;
    for (auto _ : state) {
        ours = road_run("ours", ours_program, display, size);
        anchor = road_run("anchor", helpers + "/corvane_road_anchor", display, size);
    }
    road_report(state, "ours", ours);
    road_report(state, "anchor", anchor);
    state.SetLabel(fmt::format("ours {}, anchor {}", ours.end, anchor.end));
    auto line = [](const RoadFigures& f) {
        return fmt::format("{:.0f} calls/s, p50 {:.0f} us, p99 {:.0f} us ({} timed, {} answered, {})", f.per_second,
                           f.p50_us, f.p99_us, f.calls, f.answered, f.end);
    };
    std::printf("PageRoad %zu B: ours %s | anchor %s; samples in %s\n", size, line(ours).c_str(),
                line(anchor).c_str(), road_out_dir().c_str());
    std::fflush(stdout);
}

}  // namespace

BENCHMARK(BM_PageRoad)->Arg(100)->Arg(10 * 1024)->Arg(1024 * 1024)->Iterations(1)->Unit(benchmark::kSecond);

/*
 * Runs a Node script as a child process and exchanges JSON lines with it over two pipes. The
 * constructor forks the child and keeps one end of each pipe; send writes commands, while next
 * filters what next_any parses from the lines read_line cuts out of buffer_. Bytes past a newline
 * stay in buffer_ for the following call, so events keep their order. Trouble shows as an empty
 * result or a silent return, not as an exception. vectors stands apart and runs a process of its
 * own.
 */
#include "support/bridge_web_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "json/parse.h"
#include "json/writer.h"
#include "support/run_command.h"
#include "support/source_paths.h"

namespace velta::test {

std::string BridgeWebClient::script_dir() {
    return (std::filesystem::path(corvane_test::source_dir()) / "tests/bridge/web_client").string();
}

BridgeWebClient::BridgeWebClient() {
    const std::string dir = script_dir();
    // Returning here leaves pid_ at -1, so started() is false and the destructor has nothing to
    // clean up.
    if (!std::filesystem::exists(dir + "/node_modules/@noble/post-quantum")) return;
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0) return;
    if (pipe(from_child) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        // The child must drop its copies of the pipe ends. If it kept the writing end of its own
        // input, it would not see end of input when the parent closes its side.
        close(to_child[0]);
        close(to_child[1]);
        close(from_child[0]);
        close(from_child[1]);
        const std::string script = dir + "/client.mjs";
        execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
        // Reached only if the exec failed. _exit skips the exit handlers and buffered output the
        // child copied from the test program, which would otherwise run or print twice.
        _exit(127);
    }
    close(to_child[0]);
    // While the parent held this writing end open, reading from the child would not report end of
    // file after it exits.
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
}

BridgeWebClient::~BridgeWebClient() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    // The guard matters: kill with -1 would signal every process this user may signal. waitpid
    // then reaps the child so that it doesn't linger as a zombie.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

void BridgeWebClient::send(const json::Value& command) {
    if (in_ < 0) return;
    std::string line = json::to_text(command) + "\n";
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        // A pipe may take just part of a long line, so the loop carries on from where the last
        // write stopped.
        const ssize_t n = write(in_, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

bool BridgeWebClient::read_line(std::chrono::milliseconds limit, std::string& line) {
    // The deadline is set once, so output arriving in small pieces can't stretch the limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Buffered lines come before the clock, so one that has already arrived is returned even
        // with a limit of zero.
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0) return false;
        pollfd pfd{out_, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[65536];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        // 0 is end of output, below 0 an error. An unfinished last line stays in buffer_ and is
        // not returned.
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<json::Value> BridgeWebClient::next_any(std::chrono::milliseconds limit) {
    std::string line;
    if (!read_line(limit, line)) return std::nullopt;
    auto parsed = json::parse(line);
    // The bad line is already consumed, and the caller sees the same empty result as for a
    // timeout.
    if (!parsed.ok()) return std::nullopt;
    return std::move(parsed).value();
}

std::optional<json::Value> BridgeWebClient::next(std::string_view ev, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // Passes on just the time left, so skipped events use up the same limit.
        auto e = next_any(left);
        if (!e) return std::nullopt;
        const json::Value* name = e->find("ev");
        if (name && name->is_string() && name->as_string() == ev) return e;
    }
}

std::optional<json::Value> BridgeWebClient::vectors(const json::Value& input) {
    // Needs no started client: the input goes in whole, and the output is parsed as one JSON value
    // once the process has ended.
    const auto run = run_command({"node", script_dir() + "/client.mjs", "vectors"}, json::to_text(input));
    if (run.status != 0) return std::nullopt;
    auto parsed = json::parse(run.out);
    if (!parsed.ok()) return std::nullopt;
    return std::move(parsed).value();
}

}  // namespace velta::test

#pragma once
// One run of the gpg program as a child process: started by name through
// PATH (no shell) holding its own pipes alone, standard output, standard
// error and a status channel on descriptor 3 drained together with poll, standard input
// fed by a writer thread, and a deadline after which the child's process
// group is killed.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velta::mail {

// Time limits of the runs. Listings and probes are short; decryption and
// encryption leave room for a passphrase prompt of the agent.
struct GpgLimits {
    std::chrono::milliseconds listing{std::chrono::seconds(20)};
    std::chrono::milliseconds verify{std::chrono::seconds(60)};
    std::chrono::milliseconds import{std::chrono::seconds(60)};
    std::chrono::milliseconds crypt{std::chrono::seconds(300)};
};

// The status channel the child sees: "--status-fd" followed by this.
inline constexpr const char* kGpgStatusFd = "3";

struct GpgInvocation {
    std::vector<std::string> args;  // after the program name
    // Fed on standard input by a writer thread, then closed; none: standard
    // input reads nothing.
    std::optional<std::vector<std::uint8_t>> input;
    bool wipe_input = false;  // the writer zeroes its copy before releasing it
    std::chrono::milliseconds deadline{std::chrono::seconds(60)};
};

struct GpgExit {
    std::optional<int> exit_code;  // none when the child ended by a signal
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> err;
    std::vector<std::uint8_t> status;    // what gpg wrote on descriptor 3
    std::optional<std::string> write_error;  // the writer's failure, if any
};

struct GpgProcessError {
    enum class Kind : std::uint8_t { Start, Stdin, Wait, Timeout };
    Kind kind = Kind::Start;
    std::string text;  // the platform's description, or the timeout text
};

struct GpgProcessResult {
    std::optional<GpgProcessError> error;
    GpgExit exit;
};

GpgProcessResult run_gpg_process(GpgInvocation inv);

// "délai dépassé : gpg arrêté après N s" (the deadline rounded up to seconds).
std::string gpg_timeout_text(std::chrono::milliseconds deadline);

}  // namespace velta::mail

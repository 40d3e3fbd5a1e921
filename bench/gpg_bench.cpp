// The gpg runner's cost over gpg itself: the same command started directly
// (spawned with its input from a file, output dropped, nothing parsed) in
// the same run, for decrypting a 1 MB message, verifying a detached
// signature and listing one key. Then pgp_list_packets over a 10 MB
// exported keyring. Keys are Ed25519/Cv25519 in a throwaway home.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "mail/security/pgp/gpg_runner.h"
#include "mail/security/pgp/key_listing.h"
#include "mail/security/pgp/packets.h"

extern char** environ;

namespace velta::bench {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector, not an error.
Bytes read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// gpg with `args`, stdin from `input` (or /dev/null), stdout and stderr dropped.
bool spawn_and_wait(const std::vector<std::string>& args, const std::string& input) {
    // True only if gpg started, ended by itself and returned 0. The first element of args is the
    // program's own name, as bare() supplies it. Nothing gpg prints is kept, so a failure leaves
    // no text to report.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "gpg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Key, message, signature and keyring for all benchmarks here, made once. A failed step is noted
// in error instead of thrown, and each benchmark checks that first and skips itself with the text.
struct GpgFixtures {
    std::string home;  // short: gpg-agent's socket path has a length limit
    std::string error;
    Bytes message, data, signature, keyring;
    std::string fingerprint;

    GpgFixtures() {
        char tmpl[] = "/tmp/cgb-XXXXXX";
        if (!mkdtemp(tmpl)) {
            error = "mkdtemp failed";
            return;
        }
        // Set once the folder exists; an empty home tells the destructor that there is nothing to
        // clean up.
        home = tmpl;
        const std::string g = "gpg --homedir " + home + " --batch --no-tty ";
        {
            std::ofstream out(home + "/plain.bin", std::ios::binary);
            std::string line = "Les chiffres du trimestre sont la. The quarter's figures are in.\n";
            // Writes whole lines until 1 MiB is reached, so the file is up to one line longer.
            for (std::size_t n = 0; n < (1u << 20); n += line.size()) out << line;
        }
        // The steps are joined with && because they build on each other: the key has to exist
        // before the message is encrypted to it and the file signed. The first failure ends the
        // chain and makes the whole script fail. The empty passphrase lets the later commands use
        // the secret key without a prompt.
        const std::string script =
            g + "--passphrase '' --quick-gen-key 'Bench <bench@example.org>' future-default default never && " + g +
            "--trust-model always -r bench@example.org -o " + home + "/msg.gpg -e " + home + "/plain.bin && " + g +
            "-o " + home + "/plain.sig --detach-sign " + home + "/plain.bin && " + g + "--export -o " + home +
            "/key.pgp bench@example.org";
        if (!run_quiet(script)) {
            error = "gpg could not make the fixtures";
            return;
        }
        message = read_file(home + "/msg.gpg");
        data = read_file(home + "/plain.bin");
        signature = read_file(home + "/plain.sig");
        // The keyring below is this one export repeated in whole copies until it reaches 10 MiB,
        // so it ends on a complete key. The test for an empty key keeps that loop from running
        // forever when the export could not be read.
        const Bytes key = read_file(home + "/key.pgp");
        while (!key.empty() && keyring.size() < (10u << 20)) keyring.insert(keyring.end(), key.begin(), key.end());
        auto fp = mail::gpg_list_keys(home, "bench@example.org", false);
        if (!fp) error = "gpg_list_keys found no key";
        else fingerprint = *fp;
    }
    ~GpgFixtures() {
        if (home.empty()) return;
        // The agent that gpg started for this home is ended before its folder is deleted. The
        // removal uses the form with an error code, so it reports a failure without throwing out
        // of the destructor.
        run_quiet("gpgconf --homedir " + home + " --kill all");
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    // The options common to the direct runs, program name first; the caller adds the command and
    // its arguments, which have to come after them.
    std::vector<std::string> bare(std::initializer_list<std::string> tail) const {
        std::vector<std::string> a{"gpg", "--homedir", home, "--batch", "--no-tty", "--no-auto-key-retrieve"};
        a.insert(a.end(), tail);
        return a;
    }
};

// Built at the first call. The benchmarks call it ahead of their timing loop, so making the keys
// is not measured.
GpgFixtures& gpg() {
    static GpgFixtures f;
    return f;
}

void BM_GpgDecrypt1MB(benchmark::State& state) {
    auto& f = gpg();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    for (auto _ : state) {
        // The ciphertext is passed from memory, while the direct run below lets gpg read the same
        // message from its file.
        auto r = mail::gpg_decrypt(f.home, f.message);
        if (!r.ok()) return state.SkipWithError(r.error().text().c_str());
    }
}
BENCHMARK(BM_GpgDecrypt1MB)->Unit(benchmark::kMillisecond);

void BM_GpgDecrypt1MBBare(benchmark::State& state) {
    auto& f = gpg();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    // The status lines go to descriptor 2, which spawn_and_wait sends to /dev/null: gpg has to
    // write them, but nobody reads them.
    const auto args = f.bare({"--status-fd", "2", "--decrypt"});
    for (auto _ : state)
        if (!spawn_and_wait(args, f.home + "/msg.gpg")) return state.SkipWithError("gpg --decrypt failed");
}
BENCHMARK(BM_GpgDecrypt1MBBare)->Unit(benchmark::kMillisecond);

void BM_GpgVerifyDetached(benchmark::State& state) {
    auto& f = gpg();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    for (auto _ : state) {
        auto r = mail::gpg_verify_detached(f.home, f.data, f.signature);
        if (!r.ok()) return state.SkipWithError(r.error().text().c_str());
    }
}
BENCHMARK(BM_GpgVerifyDetached)->Unit(benchmark::kMillisecond);

void BM_GpgVerifyDetachedBare(benchmark::State& state) {
    auto& f = gpg();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    // Signature and data are both named as files, so standard input is not needed and the runs
    // pass an empty input, which becomes /dev/null.
    const auto args = f.bare({"--status-fd", "2", "--verify", f.home + "/plain.sig", f.home + "/plain.bin"});
    for (auto _ : state)
        if (!spawn_and_wait(args, "")) return state.SkipWithError("gpg --verify failed");
}
BENCHMARK(BM_GpgVerifyDetachedBare)->Unit(benchmark::kMillisecond);

void BM_GpgListKeys(benchmark::State& state) {
    auto& f = gpg();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    for (auto _ : state)
        if (!mail::gpg_list_keys(f.home, "bench@example.org", false)) return state.SkipWithError("no key listed");
}
BENCHMARK(BM_GpgListKeys)->Unit(benchmark::kMillisecond);

void BM_GpgListKeysBare(benchmark::State& state) {
    auto& f = gpg();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    // The angle brackets ask gpg for an exact match of the address, and "--" keeps the pattern
    // from being taken as an option.
    const auto args = f.bare({"--with-colons", "--list-keys", "--", "<bench@example.org>"});
    for (auto _ : state)
        if (!spawn_and_wait(args, "")) return state.SkipWithError("gpg --list-keys failed");
}
BENCHMARK(BM_GpgListKeysBare)->Unit(benchmark::kMillisecond);

void BM_PgpListPackets10MB(benchmark::State& state) {
    auto& f = gpg();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    std::size_t packets = 0;
    for (auto _ : state) {
        auto list = mail::pgp_list_packets(f.keyring);
        // Overwritten in each pass: the list is the same every time, so the counter gives the
        // packets of one pass.
        packets = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["packets"] = static_cast<double>(packets);
    // Total bytes over all passes, from which the library works out the throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.keyring.size()));
}
BENCHMARK(BM_PgpListPackets10MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velta::bench

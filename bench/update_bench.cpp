// Rebuilding an update from a zstd patch against the kept base and checking
// it (SHA-256 and minisign signature), file to file, against the same work
// done by `zstd -d --patch-from` and `minisign -V` on the same files in the
// same run. The artefacts are 50 and 200 MB: the peak of anonymous memory
// (sampled) must not grow with the artefact; the mapped base is file pages.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "bench_support.h"
#include "core/base64.h"
#include "updates/artefact/minisign.h"
#include "updates/artefact/sha256_stream.h"
#include "updates/artefact/zstd_files.h"

namespace velta::bench {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string b64(const std::string& s) {
    return base64_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

struct UpdateFixture {
    TempDir dir;
    std::string error;
    std::string signature_b64, pubkey_b64, digest;

    explicit UpdateFixture(std::size_t mb) {
        const fs::path base = dir.path / "base", target = dir.path / "target";
        // A program-like body: blocks of words that repeat with variations,
        // so the copy compresses as binaries do; the next release changes a
        // little in every megabyte and grows by one.
        std::mt19937_64 rng(42);
        {
            std::ofstream b(base, std::ios::binary), t(target, std::ios::binary);
            std::string block(1 << 20, '\0');
            for (std::size_t m = 0; m < mb; ++m) {
                for (std::size_t i = 0; i < block.size(); i += 8) {
                    const std::uint64_t v = (rng() % 4096) * 0x9E3779B97F4A7C15ULL;
                    std::memcpy(&block[i], &v, 8);
                }
                b.write(block.data(), static_cast<std::streamsize>(block.size()));
                for (int k = 0; k < 64; ++k) block[rng() % block.size()] ^= 0x5a;
                t.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
            t << std::string(1 << 20, 'n');
        }
        const std::string d = dir.path.string();
        if (!run_quiet("zstd -q -f --patch-from=" + d + "/base " + d + "/target -o " + d + "/patch") ||
            !run_quiet("minisign -G -f -W -p " + d + "/k.pub -s " + d + "/k.key") ||
            !run_quiet("minisign -S -s " + d + "/k.key -m " + d + "/target -x " + d + "/target.minisig")) {
            error = "zstd or minisign could not make the fixtures";
            return;
        }
        signature_b64 = b64(slurp(dir.path / "target.minisig"));
        pubkey_b64 = b64(slurp(dir.path / "k.pub"));
        digest = *updates::sha256_of_file(target);
    }
};

UpdateFixture& fixture(std::size_t mb) {
    static std::map<std::size_t, std::unique_ptr<UpdateFixture>> made;
    auto& f = made[mb];
    if (!f) f = std::make_unique<UpdateFixture>(mb);
    return *f;
}

// Samples the anonymous resident memory while it lives.
class AnonPeak {
public:
    AnonPeak() : base_(status_kib("RssAnon:")), thread_([this] {
        while (!stop_) {
            peak_ = std::max<long>(peak_, status_kib("RssAnon:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }) {}
    ~AnonPeak() { stop(); }
    long stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return std::max<long>(0, peak_ - base_);
    }

private:
    long base_;
    std::atomic<long> peak_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_UpdatePatchAndVerify(benchmark::State& state) {
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const fs::path base = f.dir.path / "base", out = f.dir.path / "rebuilt";
    long anon = 0;
    for (auto _ : state) {
        fs::remove(out);
        AnonPeak sampler;
        auto rebuilt = updates::zstd_decode_file(f.dir.path / "patch", out, 1ULL << 31, &base);
        auto* r = std::get_if<updates::RebuiltFile>(&rebuilt);
        if (!r || r->sha256 != f.digest) return state.SkipWithError("patch not rebuilt");
        if (updates::verify_release_signature_file(out, f.signature_b64, f.pubkey_b64))
            return state.SkipWithError("signature refused");
        anon = std::max(anon, sampler.stop());
    }
    state.counters["anon_peak_MiB"] = static_cast<double>(anon) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * (1 << 20));
}
BENCHMARK(BM_UpdatePatchAndVerify)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UpdatePatchAndVerifyZstdMinisign(benchmark::State& state) {
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    const std::string d = f.dir.path.string();
    for (auto _ : state) {
        if (!run_quiet("zstd -d -q -f --long=31 --patch-from=" + d + "/base " + d + "/patch -o " + d + "/anchor && minisign -V -q -p " +
                       d + "/k.pub -m " + d + "/anchor -x " + d + "/target.minisig"))
            return state.SkipWithError("the anchor failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * (1 << 20));
}
BENCHMARK(BM_UpdatePatchAndVerifyZstdMinisign)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velta::bench

// Transfer packages beside the command lines doing the same work, in one run
// over one input (100 MB in 20 files, half random bytes, half text):
// creation for 3 recipients against `tar -c | zstd -19 -T<cores> | age -r ×3`,
// opening into a fresh folder against `age -d | zstd -d | tar -x`, and the
// inspection alone. Peak memory is reported over the input's size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "bench_support.h"
#include "veltatransfer/bundle/public_bundle.h"
#include "veltatransfer/package/package_bodies.h"
#include "veltatransfer/package/package_create.h"

namespace {

using namespace velta;
using namespace velta::transfer;

// Builds one set of files, three recipients for each tool and one finished package per tool, then
// times creating, opening and inspecting against that shared state. input() constructs it all on
// first use, before any timed loop. The creation benchmarks start from the files again, while
// those that open or inspect read the packages the constructor left behind. The library's creation
// and opening also report memory, which needs the peak reset and a baseline taken after the
// fixture exists. Iteration counts are fixed and wall time is used throughout.
constexpr std::size_t kFiles = 20;
// Decimal megabytes: 20 files of 5,000,000 bytes give 100,000,000, so the MB counter reads 100.
constexpr std::size_t kFileBytes = 5 * 1000 * 1000;

struct PackageInput {
    // Declared first and so destroyed last, after the members that hold paths into it.
    bench::TempDir dir;
    std::vector<std::string> paths;
    std::vector<VltrIdentity> recipients;
    VltrIdentity sender = VltrIdentity::generate("sender@example.org", system_clock());
    std::vector<std::string> age_recipients;
    std::string age_identities;  // the first recipient's key file
    // The package's bytes in memory, whereas age_package below is the path of a file on disk.
    std::vector<std::uint8_t> package;
    std::string age_package;
    std::uint64_t input_bytes = 0;

    PackageInput() {
        // The fixed seed gives the same file contents in every run, which keeps results
        // comparable.
        std::mt19937_64 rng(7);
        // The modulus 12 in the text branch is the length of this array; change both together.
        const std::string words[] = {"transfer ", "package ", "directory ", "recipient ", "signature ", "payload\n",
                                     "mailbox ",  "Corvane ", "identity ",  "folder ",    "archive ",  "checksum "};
        for (std::size_t i = 0; i < kFiles; ++i) {
            std::string content;
            content.reserve(kFileBytes);
            // Even indexes become random .bin files and odd ones .txt files, ten of each.
            if (i % 2 == 0) {
                while (content.size() < kFileBytes) {
                    const std::uint64_t v = rng();
                    content.append(reinterpret_cast<const char*>(&v), 8);
                }
            } else {
                while (content.size() < kFileBytes) content += words[rng() % 12];
            }
            // Cuts the text to the exact size, since the last word may run past it by up to 9
            // bytes. Random content already fits: 625,000 draws of 8 bytes.
            content.resize(kFileBytes);
            const auto p = dir.path / "in" / ("file-" + std::to_string(i) + (i % 2 ? ".txt" : ".bin"));
            std::filesystem::create_directories(p.parent_path());
            // The temporary stream closes at the end of this statement, so the file is complete
            // before a packaging step reads it.
            std::ofstream(p, std::ios::binary) << content;
            paths.push_back(p.string());
            input_bytes += content.size();
        }
        for (int i = 0; i < 3; ++i) {
            recipients.push_back(VltrIdentity::generate("r" + std::to_string(i) + "@example.org", system_clock()));
            const auto key = dir.path / ("age-" + std::to_string(i) + ".txt");
            bench::run_quiet("age-keygen -o " + key.string());
            // age-keygen writes the public key into the key file as a comment line; its prefix is
            // 14 characters long, hence substr(14).
            std::ifstream in(key);
            for (std::string line; std::getline(in, line);)
                if (line.rfind("# public key: ", 0) == 0) age_recipients.push_back(line.substr(14));
            if (i == 0) age_identities = key.string();
        }
        // Comes after the files, the recipients and the sender, all of which it reads. A throw
        // from the constructor leaves input() without an object, so the next call would build it
        // anew.
        auto made = transfer_package_create(paths, bundles(), sender);
        if (!made.ok()) throw std::runtime_error(made.error().text());
        package = std::move(made->bytes);
        // Lies beside the "in" folder, not inside it, so tar's patterns cannot pick it up.
        age_package = (dir.path / "anchor.age").string();
        if (!bench::run_quiet(create_command(age_package))) throw std::runtime_error("the anchor's creation failed");
    }
    std::vector<PublicBundle> bundles() const {
        std::vector<PublicBundle> out;
        for (const auto& r : recipients) out.push_back(vltr_public_bundle(r));
        return out;
    }
    // The cd holds for the whole pipeline, so a relative out would be resolved inside "in".
    std::string create_command(const std::string& out) const {
        // hardware_concurrency() may return 0 when the count is unknown, and max turns that into
        // one thread. On 8 cores the option reads -T8.
        std::string cmd = "cd " + (dir.path / "in").string() + " && tar -c *.bin *.txt | zstd -q -19 -T" +
                          std::to_string(std::max(1u, std::thread::hardware_concurrency())) + " | age";
        for (const auto& r : age_recipients) cmd += " -r " + r;
        return cmd + " -o " + out;
    }
};

PackageInput& input() {
    static PackageInput in;
    return in;
}

// The caller must have reset the peak and read VmRSS first. A baseline of 200,000 KiB and a peak
// of 300,000 KiB give 102,400,000 bytes, or 1.024 times the input.
void report_peak(benchmark::State& state, long before_kib) {
    const double peak = static_cast<double>(bench::status_kib("VmHWM:") - before_kib) * 1024.0;
    state.counters["peak_over_input"] = peak / static_cast<double>(input().input_bytes);
    state.counters["MB"] = static_cast<double>(input().input_bytes) / 1e6;
}

void BM_TransferPackageCreate3(benchmark::State& state) {
    auto& in = input();
    const auto bundles = in.bundles();
    // The order matters: building the fixture already creates a package, so the peak is reset only
    // after input() and bundles() have run, and the baseline is read last.
    bench::reset_peak();
    const long before = bench::status_kib("VmRSS:");
    for (auto _ : state) {
        auto made = transfer_package_create(in.paths, bundles, in.sender);
        if (!made.ok()) state.SkipWithError(made.error().text().c_str());
        benchmark::DoNotOptimize(made);
    }
    report_peak(state, before);
}
BENCHMARK(BM_TransferPackageCreate3)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_AnchorTarZstdAgeCreate3(benchmark::State& state) {
    auto& in = input();
    // Overwritten by each iteration, and kept apart from the anchor.age that the opening benchmark
    // reads.
    const std::string out = (in.dir.path / "again.age").string();
    for (auto _ : state)
        if (!bench::run_quiet(in.create_command(out))) state.SkipWithError("tar | zstd | age failed");
}
// The work happens in child processes, which this process's own CPU time would miss; UseRealTime
// reports the elapsed time instead.
BENCHMARK(BM_AnchorTarZstdAgeCreate3)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_TransferPackageOpen(benchmark::State& state) {
    auto& in = input();
    // Only the first recipient's identity, matching the single key file that age gets with -i.
    const std::vector<VltrIdentity> ids = {in.recipients[0]};
    int n = 0;
    bench::reset_peak();
    const long before = bench::status_kib("VmRSS:");
    for (auto _ : state) {
        // Each iteration extracts into a new folder. The counter restarts at 0 if the function
        // runs again, which works because every folder is removed below.
        const auto dest = in.dir.path / ("open-" + std::to_string(n++));
        auto opened = transfer_package_extract(in.package, dest.string(), ids);
        if (!opened.ok()) state.SkipWithError(opened.error().text().c_str());
        // Deleting the extracted files is left out of the time, here and in the age counterpart.
        state.PauseTiming();
        std::filesystem::remove_all(dest);
        state.ResumeTiming();
    }
    report_peak(state, before);
}
BENCHMARK(BM_TransferPackageOpen)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_AnchorAgeZstdTarOpen(benchmark::State& state) {
    auto& in = input();
    int n = 0;
    for (auto _ : state) {
        const auto dest = in.dir.path / ("anchor-open-" + std::to_string(n++));
        // tar -C needs an existing folder, so creating it falls within the measured time.
        std::filesystem::create_directories(dest);
        if (!bench::run_quiet("age -d -i " + in.age_identities + " " + in.age_package + " | zstd -q -d | tar -x -C " +
                              dest.string()))
            state.SkipWithError("age | zstd | tar failed");
        state.PauseTiming();
        std::filesystem::remove_all(dest);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AnchorAgeZstdTarOpen)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TransferPackageInspect(benchmark::State& state) {
    auto& in = input();
    const std::vector<VltrIdentity> ids = {in.recipients[0]};
    for (auto _ : state) {
        // Works on the package already in memory and is given no destination folder.
        auto info = transfer_package_inspect(in.package, ids);
        if (!info.ok()) state.SkipWithError(info.error().text().c_str());
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_TransferPackageInspect)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

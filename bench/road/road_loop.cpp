/*
 * Turns command-line arguments into a plan, the plan into the page's script, and each call's JSON
 * back into a step, and keeps the results on disk. For each arriving call a program ticks the
 * clock, adds to the count and parses the step. The sample in a step belongs to the call before,
 * so the program puts the tick's value in its us before handing it to SampleFile. The count is
 * stored at each arrival, while samples wait in memory for a block, so after a crash the count can
 * be ahead of the samples. The two read functions load those files again.
 */
#include "road/road_loop.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <stdexcept>
#include <utility>
#include <cstring>
#include <fstream>
#include <sstream>

#include "json/parse.h"

namespace velta::bench::road {

namespace {

// The parser keeps floats and signed and unsigned integers apart, and a page's number may come as
// one or another, so all three are taken. A missing key or another type gives nullopt.
std::optional<double> road_number(const json::Value* v) {
    if (!v) return std::nullopt;
    if (const double* d = v->if_float()) return *d;
    if (const std::int64_t* i = v->if_int()) return static_cast<double>(*i);
    if (const std::uint64_t* u = v->if_uint()) return static_cast<double>(*u);
    return std::nullopt;
}

// For "100,10240" the first pass reads 100 and drops four characters; the second finds no comma,
// reads 10240 and stops. An empty item, as in ",100", fails the whole list, but a trailing comma
// is accepted because the text is then used up.
std::optional<std::vector<std::size_t>> road_size_list(std::string_view text) {
    std::vector<std::size_t> out;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        std::size_t n = 0;
        auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
        // The end check refuses leftovers such as "10k". Sizes under 2 are refused because a JSON
        // answer needs room for its two quotes.
        if (ec != std::errc() || end != item.data() + item.size() || n < 2) return std::nullopt;
        out.push_back(n);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

// Arguments are read as name and value pairs, and names not given keep the plan's defaults.
std::optional<RoadArgs> parse_road_args(int argc, char** argv, std::string& why) {
    RoadArgs a;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) {
            why = fmt::format("{} needs a value", name);
            return std::nullopt;
        }
        const std::string_view value = argv[++i];
        try {
            if (name == "--sizes") {
                auto sizes = road_size_list(value);
                // Thrown so that a bad list ends in the same message as a number that std::stoi or
                // std::stod refuses.
                if (!sizes) throw std::invalid_argument("sizes");
                a.plan.sizes = std::move(*sizes);
            } else if (name == "--warmup") {
                a.plan.warmup = std::stoi(std::string(value));
            } else if (name == "--calls") {
                a.plan.calls = std::stoi(std::string(value));
            } else if (name == "--seconds") {
                a.plan.seconds = std::stod(std::string(value));
            } else if (name == "--samples") {
                a.samples_path = value;
            } else if (name == "--count") {
                a.count_path = value;
            } else {
                why = fmt::format("unknown argument {}", name);
                return std::nullopt;
            }
        } catch (const std::exception&) {
            why = fmt::format("bad value for {}: {}", name, value);
            return std::nullopt;
        }
    }
    if (a.samples_path.empty()) {
        why = "--samples is required";
        return std::nullopt;
    }
    if (a.count_path.empty()) a.count_path = a.samples_path + ".count";
    return a;
}

std::string road_loop_script(const RoadPlan& plan) {
    std::string sizes;
    for (std::size_t s : plan.sizes) sizes += (sizes.empty() ? "" : ",") + std::to_string(s);
    // A sample travels with the next call, whatever that is: another timed call, the first warm-up
    // of the next size, or the closing one. Warm-up clears last after sending it, so no sample
    // goes out twice. The default plan makes at most 3 * (20 + 5000) + 1 = 15061 calls. A wrong
    // answer or a rejected call leads to a closing call with the error.
    std::string script = R"JS((function () {
  "use strict";
  var plan = { sizes: [@SIZES@], warmup: @WARMUP@, calls: @CALLS@, ms: @MS@ };
  function check(v, want) {
    if (typeof v !== "string" || v.length !== want)
      throw new Error("answer of " + (typeof v === "string" ? v.length + " characters" : typeof v) + ", not " + want);
  }
  async function run() {
    var seq = 0;
    var last = null;
    for (var s = 0; s < plan.sizes.length; s++) {
      var size = plan.sizes[s];
      var want = roadLength(size);
      for (var w = 0; w < plan.warmup; w++) {
        check(await roadCall({ size: size, last: last }), want);
        last = null;
      }
      var begin = performance.now();
      for (var n = 0; n < plan.calls && performance.now() - begin < plan.ms; n++) {
        var args = { size: size, last: last };
        var t0 = performance.now();
        var v = await roadCall(args);
        var t1 = performance.now();
        check(v, want);
        last = { size: size, seq: ++seq, start: t0, us: (t1 - t0) * 1000 };
      }
    }
    await roadCall({ size: 0, last: last, done: true });
  }
  run().catch(function (e) {
    roadCall({ size: 0, done: true, error: String(e && e.message ? e.message : e) });
  });
})();
)JS";
    // Replaces the first match only, so each mark must stand exactly once in the script. A missing
    // mark makes replace throw, since find then returns npos.
    auto put = [&script](std::string_view key, const std::string& value) {
        script.replace(script.find(key), key.size(), value);
    };
    put("@SIZES@", sizes);
    put("@WARMUP@", std::to_string(plan.warmup));
    put("@CALLS@", std::to_string(plan.calls));
    // The page compares against its clock in milliseconds, so 5 seconds becomes 5000.
    put("@MS@", fmt::format("{}", plan.seconds * 1000));
    return script;
}

// A missing or negative size, or an incomplete last, rejects the whole step. By contrast, done and
// error are ignored when they have the wrong type, and a null last just means there is no sample.
std::optional<RoadStep> parse_road_step(std::string_view args_json) {
    auto parsed = json::parse(args_json);
    if (!parsed.ok()) return std::nullopt;
    const json::Object* o = parsed->if_object();
    if (!o) return std::nullopt;
    RoadStep step;
    auto size = road_number(o->find("size"));
    // Checked before the cast, as converting a negative double to an unsigned type is undefined.
    if (!size || *size < 0) return std::nullopt;
    step.size = static_cast<std::size_t>(*size);
    if (const json::Value* done = o->find("done"); done && done->if_bool()) step.done = done->as_bool();
    if (const json::Value* error = o->find("error"); error && error->if_string()) step.error = error->as_string();
    if (const json::Value* last = o->find("last"); last && last->if_object()) {
        const json::Object& l = last->as_object();
        auto lsize = road_number(l.find("size"));
        auto seq = road_number(l.find("seq"));
        auto start = road_number(l.find("start"));
        auto us = road_number(l.find("us"));
        if (!lsize || !seq || !start || !us) return std::nullopt;
        // The us the page sends is its own measure and lands in page_us. The program's us starts
        // at 0 and is filled in by the caller from its clock.
        step.last = RoadSample{static_cast<std::size_t>(*lsize), static_cast<long>(*seq), *start, *us, 0};
    }
    return step;
}

// The size counts the quotes: 5 gives three x's between two quotes. It must be at least 2, which
// the argument parser ensures for listed sizes.
std::string json_answer_of_size(std::size_t size) {
    std::string out(size, 'x');
    out.front() = '"';
    out.back() = '"';
    return out;
}

// The steady clock is used because it never goes backwards. A stored 0 means no arrival yet; after
// that, arrivals at 1,000,000 and 1,140,000 ns give 140 us.
double ArrivalClock::tick() {
    const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    const long long before = std::exchange(last_ns_, now);
    return before == 0 ? 0 : static_cast<double>(now - before) / 1000;
}

// The file is emptied and then grown to one number, so the count starts at 0. If any step fails,
// count_ stays null and the other methods do nothing. The mapping remains valid after the
// descriptor is closed.
ArrivalCount::ArrivalCount(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    if (::ftruncate(fd, sizeof(unsigned long long)) == 0) {
        void* at = ::mmap(nullptr, sizeof(unsigned long long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (at != MAP_FAILED) count_ = static_cast<unsigned long long*>(at);
    }
    ::close(fd);
}

ArrivalCount::~ArrivalCount() {
    if (count_) ::munmap(count_, sizeof(unsigned long long));
}

// A plain store into the shared mapping, with no system call per arrival that would add to the
// measured time.
void ArrivalCount::add() {
    if (count_) ++*count_;
}

// Reads the raw bytes as add left them, in the machine's own byte order. A file too short for the
// number also gives 0.
unsigned long long read_arrival_count(const std::string& path) {
    unsigned long long n = 0;
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(&n), sizeof n);
    return in ? n : 0;
}

// The header is flushed at once, so even a run that dies early leaves a file with its column
// names. A failed open shows in ok().
SampleFile::SampleFile(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
    if (!file_) return;
    std::fputs("size,seq,start_ms,page_us,us\n", file_);
    std::fflush(file_);
}

SampleFile::~SampleFile() {
    flush();
    if (file_) std::fclose(file_);
}

// A line looks like "100,7,1234.000,1000,140.2": call 7 took 1000 us by the page's coarse clock
// and 140.2 by the program's. The sixteenth pending line triggers the write.
void SampleFile::add(const RoadSample& s) {
    pending_ += fmt::format("{},{},{:.3f},{:.0f},{:.1f}\n", s.size, s.seq, s.start_ms, s.page_us, s.us);
    if (++pending_lines_ >= 16) flush();
}

void SampleFile::flush() {
    if (!file_ || pending_.empty()) return;
    std::fwrite(pending_.data(), 1, pending_.size(), file_);
    // Hands the block on to the system, so it outlives a crash of the program; lines still in
    // pending_ do not.
    std::fflush(file_);
    pending_.clear();
    pending_lines_ = 0;
}

std::vector<RoadSample> read_sample_file(const std::string& path) {
    std::vector<RoadSample> out;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        RoadSample s;
        char comma = 0;
        std::istringstream fields(line);
        // The commas are read into a throwaway character and not compared. A line that lacks one
        // of the five numbers is skipped, so a line cut short before its last field does no harm.
        if (fields >> s.size >> comma >> s.seq >> comma >> s.start_ms >> comma >> s.page_us >> comma >> s.us)
            out.push_back(s);
    }
    return out;
}

}  // namespace velta::bench::road

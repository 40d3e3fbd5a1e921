#pragma once
// What the two pages of the page-road benchmark share: the loop the page runs,
// the plan it follows, the step each call carries and the samples file the
// program keeps. Each call carries the page's sample of the one before it, so
// that the file holds every answered call up to the last flush even when the
// program dies in the middle of the run.
//
// The engine rounds the page's clock (performance.now()) to whole
// milliseconds, too coarse for calls of a tenth of one. So a call's time is
// taken by the program, on its own clock: from the call's arrival to the
// arrival of the next. The loop issues the next call as soon as the answer
// resolved, so that is the call's whole road, invoke to resolved, shifted by
// the send, plus the loop's step between the two (a few checks).

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velta::bench::road {

struct RoadPlan {
    std::vector<std::size_t> sizes{100, 10 * 1024, 1024 * 1024};  // answer sizes, in bytes
    int warmup = 20;      // calls per size before the timed ones
    int calls = 5000;     // timed calls per size, at most
    double seconds = 5;   // time per size, at most
};

// The helpers' arguments: --sizes 100,10240 --warmup N --calls N --seconds S
// --samples FILE [--count FILE]. nullopt with `why` on an unknown or malformed one.
struct RoadArgs {
    RoadPlan plan;
    std::string samples_path;
    std::string count_path;  // --count FILE: the arrivals (ArrivalCount)
};
std::optional<RoadArgs> parse_road_args(int argc, char** argv, std::string& why);

// The page's loop. The page defines, before it, `roadCall(args)` (a promise of
// the answer, a string) and `roadLength(size)` (the answer's expected length).
std::string road_loop_script(const RoadPlan& plan);

// One timed call.
struct RoadSample {
    std::size_t size = 0;
    long seq = 0;
    double start_ms = 0;  // the page's clock at the call
    double page_us = 0;   // invoke -> resolved on the page's clock (whole milliseconds)
    double us = 0;        // the program's: this call's arrival to the next one's
};

// The program's clock: microseconds since the previous arrival (0 the first time).
class ArrivalClock {
public:
    double tick();

private:
    long long last_ns_ = 0;
};

// What each call's arguments say: the size asked, the sample of the call
// before (none for the first and for warm-up calls after it), and, at the end,
// done (with the page's error when the loop failed).
struct RoadStep {
    std::size_t size = 0;
    std::optional<RoadSample> last;
    bool done = false;
    std::string error;
};
std::optional<RoadStep> parse_road_step(std::string_view args_json);

// The answer of `size` bytes as JSON text: a string of 'x' in quotes.
std::string json_answer_of_size(std::size_t size);

// The number of calls that arrived, kept in a file mapped shared, so that it
// is there to read after the program died at any point: every arrival but
// the last proves the call before it resolved on the page.
class ArrivalCount {
public:
    explicit ArrivalCount(const std::string& path);
    ~ArrivalCount();
    ArrivalCount(const ArrivalCount&) = delete;
    ArrivalCount& operator=(const ArrivalCount&) = delete;
    void add();

private:
    unsigned long long* count_ = nullptr;
};
// What the file says; 0 when there is none.
unsigned long long read_arrival_count(const std::string& path);

// "size,seq,start_ms,page_us,us" lines, written in blocks of 16 and at close.
class SampleFile {
public:
    explicit SampleFile(const std::string& path);
    ~SampleFile();
    SampleFile(const SampleFile&) = delete;
    SampleFile& operator=(const SampleFile&) = delete;
    bool ok() const { return file_ != nullptr; }
    void add(const RoadSample& s);
    void flush();

private:
    std::FILE* file_ = nullptr;
    std::string pending_;
    int pending_lines_ = 0;
};

std::vector<RoadSample> read_sample_file(const std::string& path);

}  // namespace velta::bench::road

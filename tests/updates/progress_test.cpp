// The progress reporter's throttle on a manual clock.

#include <gtest/gtest.h>

#include "support/manual_clock.h"
#include "updates/progress.h"

namespace velta::updates {
namespace {

using namespace std::chrono_literals;

struct Events {
    std::vector<std::string> payloads;
    ProgressEmit emit() {
        return [this](std::string_view event, std::string_view payload) {
            EXPECT_EQ(event, "zav://progression");
            payloads.emplace_back(payload);
        };
    }
};

Progress download(std::uint64_t recu, std::optional<std::uint64_t> total,
                  ProgressSource source = ProgressSource::Patch) {
    return Progress{ProgressStage::Telechargement, source, recu, total};
}

TEST(ProgressPayload, LeavesOutAbsentSourceAndTotal) {
    EXPECT_EQ(progress_json(download(0, 900)), R"({"etape":"telechargement","source":"patch","recu":0,"total":900})");
    EXPECT_EQ(progress_json({ProgressStage::Installation, std::nullopt, 0, std::nullopt}),
              R"({"etape":"installation","recu":0})");
    EXPECT_EQ(progress_json({ProgressStage::Redemarrage, ProgressSource::CompletZst, 5, std::nullopt}),
              R"({"etape":"redemarrage","source":"complet_zst","recu":5})");
}

TEST(ProgressThrottle, DecidesByStageStepEndAndQuietPeriod) {
    // Each step: time advanced before the report, the report, whether it is emitted.
    struct Step {
        std::chrono::milliseconds after;
        Progress p;
        bool emitted;
    };
    const Step steps[] = {
        {0ms, download(0, 1000), true},                      // the first report
        {1ms, download(5, 1000), false},                     // below the step of 10
        {1ms, download(10, 1000), true},                     // one step
        {1ms, download(15, 1000), false},
        {150ms, download(16, 1000), true},                   // the quiet period passed
        {149ms, download(17, 1000), false},                  // not quite
        {1ms, download(1000, 1000), true},                   // the end, 1 ms after
        {1ms, {ProgressStage::Verification, std::nullopt, 0, std::nullopt}, true},  // a new stage
        {1ms, download(0, 50, ProgressSource::Complet), true},                      // stage back
        {1ms, download(1, 50, ProgressSource::Complet), true},                      // step 1 below 100 bytes
        {1ms, download(1, 50, ProgressSource::Complet), false},                     // no advance
        {1ms, download(0, std::nullopt, ProgressSource::CompletZst), false},        // same stage, new source
        {1ms, download(102400, std::nullopt), false},                               // no total: 100 KiB
        {10ms, download(1048575, std::nullopt), false},
        {10ms, download(1048577, std::nullopt), true},                              // 1 MiB since the last event
    };
    test::ManualClock clock;
    Events events;
    ProgressReporter reporter(events.emit(), clock);
    std::size_t expected = 0;
    int i = 0;
    for (const auto& s : steps) {
        clock.advance(s.after);
        reporter.report(s.p);
        if (s.emitted) ++expected;
        EXPECT_EQ(events.payloads.size(), expected) << "step " << i;
        ++i;
    }
}

TEST(ProgressThrottle, ADownloadStaysNearAHundredEventsPlusSevenASecond) {
    struct Row {
        std::uint64_t total, chunk;
        std::chrono::milliseconds per_chunk;
    };
    const Row rows[] = {
        {100'000'000, 16'384, 0ms},   // fast: bounded by the hundredths
        {10'000'000, 1'000, 1ms},     // ten seconds of small chunks
        {50, 1, 1ms},                 // tiny total: every byte
    };
    for (const auto& r : rows) {
        test::ManualClock clock;
        Events events;
        ProgressReporter reporter(events.emit(), clock);
        const auto start = clock.steady_now();
        for (std::uint64_t recu = 0;; recu = std::min(recu + r.chunk, r.total)) {
            reporter.report(download(recu, r.total));
            if (recu == r.total) break;
            clock.advance(r.per_chunk);
        }
        const double seconds = std::chrono::duration<double>(clock.steady_now() - start).count();
        const std::size_t bound = std::min<std::uint64_t>(r.total, 100) + 2 + static_cast<std::size_t>(7 * seconds);
        EXPECT_LE(events.payloads.size(), bound) << r.total;
        EXPECT_NE(events.payloads.back().find("\"recu\":" + std::to_string(r.total)), std::string::npos);
    }
}

}  // namespace
}  // namespace velta::updates

#include "core/side_job.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "core/blocking_side_jobs.h"
#include "core/side_job_parts.h"
#include "support/patience.h"

namespace velta {
namespace {

// Whatever the runner does with the job (runs it on a pool, holds it until
// after the join, drops it, throws), the join gives the job's result and
// the job has run exactly once.
TEST(SideJob, JoinGivesTheResultOnceWhateverTheRunnerDoes) {
    asio::thread_pool pool(1);
    std::vector<std::function<void()>> held;
    struct Case {
        std::string name;
        RunBeside runner;
    } cases[] = {
        {"pool", run_beside_on(pool.get_executor())},
        {"held until after the join", [&](std::function<void()> job) { held.push_back(std::move(job)); }},
        {"dropped", [](std::function<void()>) {}},
        {"throwing", [](std::function<void()>) { throw std::runtime_error("no thread"); }},
        {"none", RunBeside{}},
    };
    for (auto& c : cases) {
        std::atomic<int> runs{0};
        {
            SideJob<std::string> job(c.runner, [&] {
                ++runs;
                return std::string("neighbours");
            });
            EXPECT_EQ(job.join(), "neighbours") << c.name;
        }
        for (auto& late : held) late();  // too late: already run by the joiner
        held.clear();
        std::promise<void> drained;  // the pool's one thread is past the job
        asio::post(pool, [&] { drained.set_value(); });
        drained.get_future().wait();
        EXPECT_EQ(runs.load(), 1) << c.name;
    }
    pool.join();
}

// The joiner holds the pool's only thread: the queued job is run by the
// joiner instead of being waited for.
TEST(SideJob, JoinerHoldingTheOnlyPoolThreadRunsTheJobItself) {
    asio::thread_pool pool(1);
    std::promise<bool> outcome;
    asio::post(pool, [&] {
        const auto joiner = std::this_thread::get_id();
        SideJob<std::thread::id> job(run_beside_on(pool.get_executor()), [] { return std::this_thread::get_id(); });
        outcome.set_value(job.join() == joiner);
    });
    auto f = outcome.get_future();
    ASSERT_EQ(f.wait_for(velta::test::kPatience), std::future_status::ready);
    EXPECT_TRUE(f.get());
    pool.join();
}

TEST(SideJob, JobExceptionsReachTheJoiner) {
    asio::thread_pool pool(1);
    SideJob<int> job(run_beside_on(pool.get_executor()), []() -> int { throw std::length_error("scan"); });
    EXPECT_THROW(job.join(), std::length_error);
    pool.join();
}

// Every position is worked on exactly once, in parts that are never empty,
// whether the runner runs the parts, drops them or is missing.
TEST(SideJobParts, EveryPositionOnceWhateverTheRunnerDoes) {
    asio::thread_pool pool(3);
    const RunBeside on_pool = run_beside_on(pool.get_executor());
    const RunBeside dropping = [](std::function<void()>) {};
    struct Case {
        std::size_t n, parts;
        const RunBeside* runner;
        std::size_t expected_parts;
    } cases[] = {
        {10'000, 4, &on_pool, 4}, {7, 3, &on_pool, 3}, {2, 5, &on_pool, 2},   {1, 4, &on_pool, 1},
        {0, 4, &on_pool, 0},      {9, 0, &on_pool, 1}, {1000, 4, &dropping, 4}, {1000, 4, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " positions in " << c.parts << " parts");
        std::vector<std::atomic<int>> seen(c.n);
        std::atomic<std::size_t> parts{0}, empty{0};
        const RunBeside none;
        for_each_part_beside(c.runner ? *c.runner : none, c.n, c.parts, [&](std::size_t, std::size_t begin, std::size_t end) {
            ++parts;
            if (begin >= end) ++empty;
            for (std::size_t i = begin; i < end; ++i) ++seen[i];
        });
        EXPECT_EQ(parts.load(), c.expected_parts);
        EXPECT_EQ(empty.load(), 0u);
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::atomic<int>& s) { return s.load() != 1; }), 0);
    }
    pool.join();
}

TEST(SideJobParts, ExceptionOfAPartReachesTheCaller) {
    asio::thread_pool pool(2);
    std::atomic<int> ran{0};
    EXPECT_THROW(for_each_part_beside(run_beside_on(pool.get_executor()), 100, 4,
                                      [&](std::size_t part, std::size_t, std::size_t) {
                                          ++ran;
                                          if (part == 2) throw std::length_error("part");
                                      }),
                 std::length_error);
    EXPECT_EQ(ran.load(), 4);
    pool.join();
}

}  // namespace
}  // namespace velta

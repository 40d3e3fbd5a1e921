#include "core/side_job.h"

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
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(f.get());
    pool.join();
}

TEST(SideJob, JobExceptionsReachTheJoiner) {
    asio::thread_pool pool(1);
    SideJob<int> job(run_beside_on(pool.get_executor()), []() -> int { throw std::length_error("scan"); });
    EXPECT_THROW(job.join(), std::length_error);
    pool.join();
}

}  // namespace
}  // namespace velta

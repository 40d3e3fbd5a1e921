// Jobs on the blocking pool: results arrive unchanged, a throwing job becomes an error.
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <stdexcept>
#include <thread>

#include "core/runtime.h"
#include "core/task_strand.h"
#include "storage/blocking_job.h"

namespace velta::storage {
namespace {

// Collected inside the coroutine and checked after it, because gtest's fatal assertions use a
// plain return, which a coroutine does not allow. The starting values are successes that no check
// accepts, so an outcome left unwritten fails the test.
struct Outcomes {
    Result<int> good = 0, bad = 0, panic = 0;
    Result<std::string> owned = std::string();
    std::thread::id caller, job;
};

TEST(BlockingJob, ResultsErrorsAndPanics) {
    Runtime rt(1, 2);
    auto pool = rt.blocking_executor();
    // The closure holds the pool for the coroutine, so it must outlive the run; blocking in get()
    // below ensures that.
    auto run = [pool]() -> Task<Outcomes> {
        Outcomes o;
        o.caller = std::this_thread::get_id();
        // Capturing o by reference works because the coroutine, whose frame holds o, stays
        // suspended until the job has finished.
        o.good = co_await run_blocking_job(pool, [&o]() -> Result<int> {
            o.job = std::this_thread::get_id();
            return 42;
        });
        o.bad = co_await run_blocking_job(pool, []() -> Result<int> { return AppError::not_found("x"); });
        // Owned captures (a short text lives inside the callable) survive the hand-over.
        auto owning = [s = std::string("ab"), l = std::string(100, 'x')]() -> Result<std::string> {
            return s + l.substr(0, 2);
        };
        o.owned = co_await run_blocking_job(pool, std::move(owning));
        o.panic = co_await run_blocking_job(pool, []() -> Result<int> { throw std::runtime_error("boom"); });
        co_return o;
    };
    Outcomes o = asio::co_spawn(task_strand(rt.executor()), run(), asio::use_future).get();
    ASSERT_TRUE(o.good.ok());
    EXPECT_EQ(*o.good, 42);
    EXPECT_NE(o.job, o.caller);
    ASSERT_FALSE(o.bad.ok());
    EXPECT_EQ(o.bad.error().kind(), AppError::Kind::NotFound);
    ASSERT_TRUE(o.owned.ok());
    EXPECT_EQ(*o.owned, "abxx");
    ASSERT_FALSE(o.panic.ok());
    EXPECT_EQ(o.panic.error().kind(), AppError::Kind::Message);
    EXPECT_NE(o.panic.error().text().find("boom"), std::string::npos);
}

}  // namespace
}  // namespace velta::storage

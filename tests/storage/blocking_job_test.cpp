// Jobs on the blocking pool: results arrive unchanged, a throwing job becomes an error.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <stdexcept>
#include <thread>

#include "storage/blocking_job.h"

namespace velta::storage {
namespace {

TEST(BlockingJob, ResultsErrorsAndPanics) {
    boost::asio::thread_pool pool(2);
    boost::asio::io_context runtime;
    std::thread::id runtime_thread = std::this_thread::get_id(), job_thread;
    std::optional<Result<int>> good, bad, panic;
    boost::asio::co_spawn(
        runtime,
        [&]() -> boost::asio::awaitable<void> {
            good = co_await run_blocking_job(pool.get_executor(), [&]() -> Result<int> {
                job_thread = std::this_thread::get_id();
                return 42;
            });
            bad = co_await run_blocking_job(pool.get_executor(), []() -> Result<int> { return AppError::not_found("x"); });
            panic = co_await run_blocking_job(pool.get_executor(), []() -> Result<int> { throw std::runtime_error("boom"); });
        },
        boost::asio::detached);
    runtime.run();
    pool.join();
    ASSERT_TRUE(good && good->ok());
    EXPECT_EQ(**good, 42);
    EXPECT_NE(job_thread, runtime_thread);
    ASSERT_TRUE(bad && !bad->ok());
    EXPECT_EQ(bad->error().kind(), AppError::Kind::NotFound);
    ASSERT_TRUE(panic && !panic->ok());
    EXPECT_EQ(panic->error().kind(), AppError::Kind::Message);
    EXPECT_NE(panic->error().text().find("boom"), std::string::npos);
}

}  // namespace
}  // namespace velta::storage

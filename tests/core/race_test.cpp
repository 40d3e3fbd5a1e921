// A race ends outside its group's completion: the caller goes on only after
// a trip through its executor, so a loop can start its next race at once.
#include "core/race.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "support/io_loop.h"

namespace velta {
namespace {

// Posts "loser gone" to the strand when the loser's frame is torn down,
// which is the last thing before the group completes.
struct PostsWhenGone {
    Executor ex;
    std::vector<std::string>& order;
    ~PostsWhenGone() {
        asio::post(ex, [&o = order] { o.push_back("loser gone"); });
    }
};

Task<void> loser(std::vector<std::string>& order) {
    auto ex = co_await asio::this_coro::executor;
    PostsWhenGone gone{ex, order};
    asio::steady_timer never(ex, std::chrono::hours(1));
    co_await never.async_wait(asio::use_awaitable);
}

Task<int> winner() { co_return 1; }

TEST(Race, TheCallerGoesOnAfterATripThroughItsExecutor) {
    test::IoLoop loop;
    std::vector<std::string> order;
    loop.run([](std::vector<std::string>& order) -> Task<void> {
        auto racing = race(winner(), loser(order));
        auto ended = co_await std::move(racing);
        EXPECT_EQ(ended.index(), 0u);
        order.push_back("caller goes on");
    }(order));
    EXPECT_EQ(order, (std::vector<std::string>{"loser gone", "caller goes on"}));
}

}  // namespace
}  // namespace velta

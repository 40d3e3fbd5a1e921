#include "net/name_lookup.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "core/with_timeout.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"

namespace velta::net {
namespace {

using namespace std::chrono_literals;

// A pool of one lookup thread whose resolver holds every lookup until the
// test lets them go, and records the names it was asked.
struct HeldLookups {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
    boost::asio::thread_pool pool{1};

    ~HeldLookups() {
        let_go();
        pool.join();
    }
    NameLookup lookup() {
        return {[released = released, mu = mu, asked = asked](const std::string& host) -> HostAnswer {
                    {
                        std::lock_guard lock(*mu);
                        asked->push_back(host);
                    }
                    released.wait();
                    return std::vector{boost::asio::ip::make_address("127.0.0.1")};
                },
                pool.get_executor()};
    }
    std::size_t asked_count() const {
        std::lock_guard lock(*mu);
        return asked->size();
    }
    void let_go() {
        if (!gone) release.set_value();
        gone = true;
    }
    bool gone = false;
};

// The reader's context is destroyed while its lookup still runs; the lookup
// then ends on its own thread and must touch nothing of that context (the
// sanitizers see it when it does).
TEST(NameLookup, ALookupHeldPastItsReadersContextTouchesNothingOfIt) {
    HeldLookups held;
    const NameLookup lookup = held.lookup();
    auto loop = std::make_unique<test::IoLoop>();
    std::optional<HostAnswer> answer;
    loop->start(look_up(lookup, "held.test"), answer);
    ASSERT_TRUE(loop->turn_until([&] { return held.asked_count() == 1; }, 3000));
    loop.reset();
    held.let_go();
    held.pool.join();
    EXPECT_FALSE(answer);
}

// A lookup queued behind a hung one, whose reader left at its limit, is
// dropped unstarted: it would only hold a lookup thread for nobody.
TEST(NameLookup, AJobWhoseReaderHasGoneIsNotStarted) {
    HeldLookups held;
    test::IoLoop loop;
    test::ManualClock clock;
    const NameLookup lookup = held.lookup();
    std::optional<HostAnswer> first;
    loop.start(look_up(lookup, "first.test"), first);
    ASSERT_TRUE(loop.turn_until([&] { return held.asked_count() == 1; }, 3000));
    std::optional<std::optional<HostAnswer>> second;
    loop.start(with_timeout(clock, 5s, look_up(lookup, "second.test")), second);
    ASSERT_TRUE(loop.turn_until([&] { return clock.pending_waits() == 1; }, 3000));
    clock.advance(5s);
    ASSERT_TRUE(loop.turn_until([&] { return second.has_value(); }, 3000));
    EXPECT_FALSE(*second) << "the lookup answered although its thread was held";
    held.let_go();
    ASSERT_TRUE(loop.turn_until([&] { return first.has_value(); }, 3000));
    held.pool.join();
    EXPECT_EQ(*held.asked, std::vector<std::string>{"first.test"});
}

}  // namespace
}  // namespace velta::net

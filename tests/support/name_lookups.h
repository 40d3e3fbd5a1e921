#pragma once
// Name lookups for tests: resolvers that answer without DNS, and ones that
// never answer (held until the test lets them go, at the latest when their
// pool, the test's own, is dropped).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/async.h"
#include "net/name_lookup.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"
#include "support/patience.h"

namespace velta::test {

// Every name gives `address`, on the program's lookup pool.
inline net::NameLookup answering_lookup(std::string address) {
    auto a = boost::asio::ip::make_address(address);
    return {[a](const std::string&) -> net::HostAnswer { return std::vector{a}; }, std::nullopt};
}

class TestLookups {
public:
    TestLookups() : released_(release_.get_future().share()) {}
    ~TestLookups() {
        let_go();
        pool_.join();
    }
    TestLookups(const TestLookups&) = delete;
    TestLookups& operator=(const TestLookups&) = delete;

    // A resolver that hangs (an unreachable name server) until let_go().
    net::NameLookup never_answering() {
        return {[released = released_](const std::string&) -> net::HostAnswer {
                    released.wait();
                    return std::string("too late");
                },
                pool_.get_executor()};
    }
    void let_go() {
        if (!let_go_) release_.set_value();
        let_go_ = true;
    }

private:
    std::promise<void> release_;
    std::shared_future<void> released_;
    bool let_go_ = false;
    boost::asio::thread_pool pool_{2};
};

// Runs `task` on `loop` until a wait is parked on `clock`, moves the clock
// by `limit`, and gives the task's value when it then ends within a few
// turns; none when it kept waiting (for the lookup, say). The lookups are let
// go before it returns, so that nothing is left waiting either way.
template <class T>
std::optional<T> end_at_limit(IoLoop& loop, ManualClock& clock, TestLookups& lookups, Task<T> task, Duration limit) {
    std::optional<T> slot;
    loop.start(std::move(task), slot);
    const bool limited = loop.turn_until([&] { return slot || clock.pending_waits() > 0; }, 3000);
    if (limited) clock.advance(limit);
    const bool ended = loop.turn_until([&] { return slot.has_value(); }, 3000);
    lookups.let_go();
    loop.turn_until([&] { return slot.has_value(); });
    if (!limited || !ended) return std::nullopt;
    return slot;
}

// For a call started on a runtime whose name lookup never answers: it parks
// a wait on `clock`, still waits a millisecond before `limit` and has ended
// once the clock reaches it. `how` says what a call that ended without
// waiting gave.
template <class T, class How>
::testing::AssertionResult ends_at_limit(ManualClock& clock, std::future<T>& call, Duration limit, How how) {
    using namespace std::chrono_literals;
    const auto parked = [](std::size_t n) { return n > 0; };
    if (!clock.await_pending_waits(parked, velta::test::kPatience)) {
        if (call.wait_for(0s) == std::future_status::ready)
            return ::testing::AssertionFailure() << "ended without the program's lookup: " << how(call.get());
        return ::testing::AssertionFailure() << "no limit was set";
    }
    clock.advance(limit - 1ms);
    if (!clock.await_pending_waits(parked, velta::test::kPatience) || call.wait_for(0s) == std::future_status::ready)
        return ::testing::AssertionFailure() << "ended before its limit";
    clock.advance(1ms);
    if (call.wait_for(10s) != std::future_status::ready)
        return ::testing::AssertionFailure() << "waited past its limit";
    return ::testing::AssertionSuccess();
}

}  // namespace velta::test

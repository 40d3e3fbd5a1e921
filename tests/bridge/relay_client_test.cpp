// One relay request and its watchdog, over a socket that breaks mid-request.
// Time moves only through the manual clock.
#include <gtest/gtest.h>

#include <stdexcept>

#include "bridge/relay_client.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"

namespace velta::bridge {
namespace {

class ThrowingSocket final : public RelaySocket {
public:
    Task<RelayMessage> read() override { co_return RelayMessage{}; }
    Task<bool> send_text(std::string) override {
        throw std::runtime_error("send broke");
        co_return false;
    }
    Task<bool> send_binary(std::vector<std::uint8_t>) override { co_return false; }
    Task<void> close() override { co_return; }
    void abort() override {}
};

// The request ends by an exception and the caller drops the socket: the
// request's limit passing later must not reach the socket.
TEST(RelayRequest, ARequestEndedByAnExceptionLeavesTheSocketAlone) {
    test::IoLoop loop;
    test::ManualClock clock;
    auto socket = std::make_unique<ThrowingSocket>();
    const json::Value join = json::Object{{"channel", "c"}, {"t", "join"}};
    EXPECT_THROW(loop.run(bridge_relay_request(*socket, join, "joined", clock, clock.steady_now() + kRelayRequestLimit)),
                 std::runtime_error);
    // The watchdog, if the request left it armed, waits for the limit.
    loop.turn_until([&] { return clock.pending_waits() > 0; }, 200);
    socket.reset();
    clock.advance(kRelayRequestLimit);
    // Under the address sanitizer, a watchdog still holding the socket aborts it here.
    loop.turn_until([&] { return clock.pending_waits() == 0; }, 200);
    EXPECT_EQ(clock.pending_waits(), 0u);
}

}  // namespace
}  // namespace velta::bridge

// The relay's websocket connect under its one limit, which covers the name
// lookup. Time moves only through the manual clock.
#include <gtest/gtest.h>

#include "bridge/relay_socket.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"
#include "support/name_lookups.h"

namespace velta::bridge {
namespace {

TEST(RelaySocketConnect, ALookupThatNeverAnswersEndsAtTheLimit) {
    test::IoLoop loop;
    test::ManualClock clock;
    test::TestLookups lookups;
    RelayConnectOptions options;
    options.url = "wss://relay.test/v1/bridge";
    options.authorization = "Bearer t";
    options.clock = &clock;
    options.tls.clock = &clock;
    options.tls.lookup = lookups.never_answering();
    auto r = test::end_at_limit(loop, clock, lookups, relay_socket_connect(options), kRelayConnectLimit);
    ASSERT_TRUE(r) << "the connect waited for the lookup past its limit";
    const auto* e = std::get_if<RelayConnectError>(&*r);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, "timed out");
}

}  // namespace
}  // namespace velta::bridge

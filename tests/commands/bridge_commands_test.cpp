/*
 * Drives the bridge host commands through the real dispatcher and checks two ends: the JSON reply,
 * and the controls that arrive at the host. A fixture plays the host by keeping the receiving end
 * of a control channel, while the sending end goes into the app's slot together with the session.
 * Commands only read the session or queue controls, so the tests change its state themselves.
 * Connecting must come before reading the queue, because the receiving end is null until then.
 */
#include "commands/bridge_commands.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "bridge/host_slot.h"
#include "commands/dispatch.h"
#include "core/runtime.h"
#include "storage/storage_test_support.h"
#include "support/reply_capture.h"

namespace velta::commands {
namespace {

using namespace std::chrono_literals;
using bridge::HostAccept;
using bridge::HostControl;
using bridge::HostEnd;
using bridge::HostRefuse;
using Reply = test::ReplyCapture::Reply;

// The odd 123 ms shows that replies keep milliseconds: this start must come back as 1700000000123,
// not rounded to a second.
const auto kStart = std::chrono::system_clock::time_point(1'700'000'000'123ms);

struct Fixture {
    storage::testing::TempDir dir;
    Runtime rt{1, 1};
    app::AppHandle app{rt, nullptr};
    std::shared_ptr<bridge::BridgeSession> session = std::make_shared<bridge::BridgeSession>();
    std::shared_ptr<bridge::ControlChannel> host_side;

    Fixture() { app.manage(app::AppState::create(dir.path())); }
    bridge::BridgeHostSlot& slot() { return app.state()->bridge_host(); }
    // Moves the sender into the slot and keeps no copy, so emptying the slot closes the channel,
    // which the clear test relies on.
    void connect(std::string session_id) {
        auto pair = bridge::make_control_channel();
        host_side = pair.receiver;
        session->begin(std::move(session_id), kStart);
        slot().install({session, std::move(pair.sender)});
    }
    // Reads the reply without waiting. A command that answered later would fail the expectation
    // here and yield an empty Reply.
    Reply answer(const std::string& name, const std::string& args = "{}") {
        std::shared_ptr<test::ReplyCapture> capture;
        platform::Invocation call = test::make_call(name, args, capture);
        EXPECT_TRUE(dispatch_command(app, call)) << name;
        auto now = capture->now();  // answered before the dispatcher returned
        EXPECT_TRUE(now) << name;
        return now.value_or(Reply{});
    }
    // Drains the channel, so a second call returns just what was sent since the first.
    std::vector<HostControl> queued() {
        std::vector<HostControl> out;
        while (auto m = host_side->try_pop()) out.push_back(std::move(*m));
        return out;
    }
};

const Reply kNull{true, "null"};

TEST(BridgeHostCommands, WithoutAHostEveryCommandAnswersNullAtOnce) {
    // First pass: no AppState is managed at all. Second pass: the state exists but its slot is
    // empty. Both must answer null, not an error.
    for (bool managed : {false, true}) {
        storage::testing::TempDir dir;
        Runtime rt{1, 1};
        app::AppHandle app{rt, nullptr};
        if (managed) app.manage(app::AppState::create(dir.path()));
        for (const char* name : {"bridge_host_info", "bridge_host_refuse", "bridge_host_revoke", "bridge_host_clear"}) {
            std::shared_ptr<test::ReplyCapture> capture;
            platform::Invocation call = test::make_call(name, "{}", capture);
            ASSERT_TRUE(dispatch_command(app, call));
            EXPECT_EQ(capture->now(), kNull) << name;
        }
        // Accept stands apart from the loop because it takes a readOnly argument.
        std::shared_ptr<test::ReplyCapture> capture;
        platform::Invocation call = test::make_call("bridge_host_accept", R"({"readOnly":true})", capture);
        ASSERT_TRUE(dispatch_command(app, call));
        EXPECT_EQ(capture->now(), kNull);
    }
}

TEST(BridgeHostCommands, InfoFollowsTheSessionAndControlsReachTheHost) {
    Fixture f;
    f.connect("s1");
    EXPECT_EQ(f.answer("bridge_host_info").json,
              R"({"state":"waiting_web","verification":null,"readOnly":false,"startedAt":1700000000123,)"
              R"("lastActivity":1700000000123,"endReason":null,"pairing":"text"})");
    f.session->start_verifying("482 913");
    EXPECT_EQ(f.answer("bridge_host_info").json,
              R"({"state":"verifying","verification":"482 913","readOnly":false,"startedAt":1700000000123,)"
              R"("lastActivity":1700000000123,"endReason":null,"pairing":"text"})");
    EXPECT_EQ(f.answer("bridge_host_accept", R"({"readOnly":true})"), kNull);
    EXPECT_EQ(f.answer("bridge_host_refuse"), kNull);
    EXPECT_EQ(f.answer("bridge_host_revoke"), kNull);
    // Controls arrive in the order they were sent, and the acceptance carries the id of the
    // session it was given for.
    EXPECT_EQ(f.queued(), (std::vector<HostControl>{HostAccept{"s1", true}, HostRefuse{}, HostEnd{"revoked"}}));
    // The revoke above only queued a HostEnd; the session turns to ended through this call. Its
    // verification text stays readable afterwards.
    f.session->end("revoked");
    EXPECT_EQ(f.answer("bridge_host_info").json,
              R"({"state":"ended","verification":"482 913","readOnly":false,"startedAt":1700000000123,)"
              R"("lastActivity":1700000000123,"endReason":"revoked","pairing":"text"})");
    EXPECT_EQ(f.answer("bridge_host_accept", R"({"readOnly":"oui"})").ok, false);  // argument error
}

// An acceptance answers the session the user was asked about, or nothing: it
// is never left waiting for a later session nobody has seen.
TEST(BridgeHostCommands, AnAcceptanceNeverApprovesALaterSession) {
    Fixture f;
    f.connect("s1");
    // The session still waits for the web side, so there is no question to accept: the reply is
    // null and nothing is queued.
    EXPECT_EQ(f.answer("bridge_host_accept", R"({"readOnly":false})"), kNull);  // nothing asked yet
    EXPECT_TRUE(f.queued().empty());

    f.session->start_verifying("111 111");
    EXPECT_EQ(f.answer("bridge_host_accept", R"({"readOnly":false})"), kNull);
    // Before the host reads it, the first peer leaves and another one asks.
    f.session->begin("s2", kStart + 5s);
    // The same session object now carries the id s2, while the acceptance already queued keeps s1.
    f.session->start_verifying("222 222");
    auto queued = f.queued();
    ASSERT_EQ(queued.size(), 1u);
    const auto& accept = std::get<HostAccept>(queued.front());
    EXPECT_EQ(accept.session_id, "s1");
    EXPECT_FALSE(bridge::acceptance_answers(accept, f.session->id(), true));
    EXPECT_TRUE(bridge::acceptance_answers(accept, "s1", true));
    EXPECT_FALSE(bridge::acceptance_answers(accept, "s1", false));  // no longer asked
    // Two empty ids are equal, yet must not count as a match.
    EXPECT_FALSE(bridge::acceptance_answers(HostAccept{"", false}, "", true));
}

TEST(BridgeHostCommands, ClearEndsALiveSessionOnceAndEmptiesTheSlot) {
    // Runs once with a live session, which must be told it is revoked, and once with one that
    // already ended, which must get no second end.
    for (bool ended : {false, true}) {
        Fixture f;
        f.connect("s1");
        if (ended) f.session->end("peer");
        EXPECT_EQ(f.answer("bridge_host_clear"), kNull);
        EXPECT_FALSE(f.slot().occupied());
        EXPECT_TRUE(f.host_side->closed());  // the slot held the last sender
        // Controls sent before the channel closed can still be popped, so the final HostEnd is not
        // lost with the sender.
        auto queued = f.queued();
        if (ended) {
            EXPECT_TRUE(queued.empty());
        } else {
            EXPECT_EQ(queued, (std::vector<HostControl>{HostEnd{"revoked"}}));
        }
        EXPECT_EQ(f.answer("bridge_host_info"), kNull);
        EXPECT_EQ(f.answer("bridge_host_revoke"), kNull);
        EXPECT_TRUE(f.queued().empty());
    }
}

TEST(BridgeSession, TimesBeforeTheEpochReadAsZero) {
    // Five seconds before the epoch would be -5000; the result is clamped to 0.
    EXPECT_EQ(bridge::epoch_millis(std::chrono::system_clock::time_point(-5s)), 0);
    EXPECT_EQ(bridge::epoch_millis(kStart), 1'700'000'000'123);
}

}  // namespace
}  // namespace velta::commands

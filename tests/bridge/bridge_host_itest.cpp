// The host's session loop against the fake relay and the independent web
// client: pairing and its code, acceptance, calls, every way a session ends,
// protocol breaches and resuming a lost relay connection.

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/use_future.hpp>

#include "bridge/host_loop.h"
#include "core/runtime.h"
#include "core/task_strand.h"
#include "json/parse.h"
#include "json/writer.h"
#include "support/bridge_web_client.h"
#include "support/fake_relay.h"
#include "support/manual_clock.h"
#include "support/patience.h"

namespace velta::bridge {
namespace {

using namespace std::chrono_literals;
using test::BridgeWebClient;
using test::FakeRelay;

const std::string kToken = "session-token";

json::Value op(std::string name, json::Object rest = {}) {
    rest.insert_or_assign("op", std::move(name));
    return json::Value(std::move(rest));
}

const json::Value* member(const json::Value& v, std::string_view path1, std::string_view path2 = {}) {
    const json::Value* m = v.find(path1);
    if (m && !path2.empty()) m = m->find(path2);
    return m;
}

std::string text_of(const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string("<none>"); }

// One host session on its loop, the relay, the web client, and what the
// session told the front end.
struct HostFixture {
    Runtime rt{2, 2};
    test::ManualClock clock;
    FakeRelay relay{kToken};
    BridgeWebClient web;
    std::shared_ptr<BridgeSession> session = std::make_shared<BridgeSession>();
    ControlPair control = make_control_channel();
    std::future<void> done;
    std::string channel;
    std::string pairing_fingerprint;

    std::mutex mu;
    std::vector<BridgeSessionInfo> events;
    // Calls to "slow" wait until this is released.
    std::shared_ptr<PermitSignal> slow_gate = std::make_shared<PermitSignal>();

    // What the session started ends before the relay, the clock and the
    // runtime go: a close the relay has not finished, and its watchdog parked
    // on this clock, would be left unreclaimed by the runtime's stop. The
    // clock moves past every limit until no task is left.
    ~HostFixture() {
        if (done.valid() && done.wait_for(0s) != std::future_status::ready) control.sender.send(HostEnd{"revoked"});
        slow_gate->notify();
        EXPECT_TRUE(rt.wait_until_idle(test::kPatience, [&] {
            if (clock.pending_waits() > 0) clock.advance(1s);
        })) << "a task of the session outlived it";
    }

    RelayLink link() {
        RelayLink l;
        l.config.api_base = relay.api_base();
        l.config.session_token = kToken;
        l.clock = &clock;
        return l;
    }

    static Task<BridgeResult<json::Value>> fake_dispatch(std::shared_ptr<PermitSignal> gate, std::string method,
                                                          json::Value params, bool read_only) {
        if (method == "slow") co_await gate->wait();
        if (method == "fails") co_return bridge_failed_text("boom");
        co_return json::Value(json::Object{{"method", method}, {"params", params}, {"readOnly", read_only}});
    }

    // Opens the web side's channel and joins it; why not, or empty.
    std::string open() {
        if (!web.started()) return "node or tests/bridge/web_client missing: run tools/setup.sh";
        web.send(op("open", {{"url", relay.api_base().replace(0, 4, "ws") + "/v1/bridge"}}));
        auto opened = web.next("opened");
        if (!opened) return "the web client did not open its channel in time";
        channel = text_of(opened->find("channel"));
        pairing_fingerprint = text_of(opened->find("fingerprint"));
        return "";
    }

    void start(std::optional<std::string> expected_fingerprint) {
        auto joining = bridge_relay_message_handler(link(), channel);
        auto joined = asio::co_spawn(task_strand(rt.executor()), std::move(joining), asio::use_future).get();
        ASSERT_TRUE(std::holds_alternative<JoinedChannel>(joined)) << std::get<std::string>(joined);
        ASSERT_TRUE(web.next("peer"));
        session->begin("s1", clock.system_now());
        BridgeHostInputs in;
        auto& j = std::get<JoinedChannel>(joined);
        in.socket = std::move(j.socket);
        in.resume_secret = j.resume_secret;
        in.link = link();
        in.channel = channel;
        in.expected_fingerprint = std::move(expected_fingerprint);
        in.session = session;
        in.control = control.receiver;
        auto gate = slow_gate;
        in.services.dispatch = [gate](std::string m, json::Value p, bool ro, std::shared_ptr<BridgeMessageCache>) {
            return fake_dispatch(gate, std::move(m), std::move(p), ro);
        };
        in.services.excluded_accounts = []() -> Task<json::Value> {
            co_return json::Value(json::Array{json::Object{{"email", "g@gmail.com"}, {"reason", "google_oauth"}}});
        };
        in.services.emit = [this](const BridgeSessionInfo& info) {
            std::lock_guard lock(mu);
            events.push_back(info);
        };
        in.services.calls = rt.executor();
        done = asio::co_spawn(task_strand(rt.executor()), bridge_host_session(std::move(in)), asio::use_future);
    }

    // Pairs; the code both sides show.
    std::string pair() {
        web.send(op("pair"));
        auto paired = web.next("paired");
        EXPECT_TRUE(paired);
        const std::string code = paired ? text_of(paired->find("code")) : "";
        EXPECT_TRUE(wait_state(BridgeSessionState::Verifying));
        return code;
    }

    void accept(bool read_only) {
        control.sender.send(HostAccept{"s1", read_only});
        auto m = web.next("message");
        ASSERT_TRUE(m);
        EXPECT_EQ(text_of(member(*m, "msg", "t")), "accept");
        EXPECT_TRUE(wait_state(BridgeSessionState::Active));
    }

    json::Value call(json::Object c) {
        web.send(op("call", std::move(c)));
        auto m = web.next("message");
        return m ? *m->find("msg") : json::Value();
    }

    // Moves the clock on by small steps while something waits on it, until
    // `done` holds: the resume's waits start on the loop's own time.
    bool advance_until(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + test::kPatience;
        while (!done() && std::chrono::steady_clock::now() < until) {
            if (clock.pending_waits() > 0) clock.advance(250ms);
            std::this_thread::sleep_for(5ms);
        }
        return done();
    }

    bool wait_state(BridgeSessionState s) {
        return relay.wait_until([&] { return session->info().state == s; }, test::kPatience);
    }

    // The session's end reason once its task has finished.
    std::string ended() {
        if (done.wait_for(test::kPatience) != std::future_status::ready) return "<still running>";
        done.get();
        auto info = session->info();
        std::lock_guard lock(mu);
        EXPECT_FALSE(events.empty());
        if (!events.empty()) {
            EXPECT_EQ(events.back(), info);  // the last event carries the end
        }
        return info.end_reason.value_or("<none>");
    }
};

#define OPEN_OR_SKIP(f)                                 \
    if (const std::string why = (f).open(); !why.empty()) { \
        ADD_FAILURE() << why;                               \
        return;                                             \
    }

TEST(BridgeHostSession, PairsAcceptsAndServesCallsThroughTheRelay) {
    HostFixture f;
    OPEN_OR_SKIP(f);
    f.start(f.pairing_fingerprint);
    const std::string code = f.pair();
    EXPECT_EQ(f.session->info().verification, code);
    EXPECT_EQ(code.size(), 7u);

    // Before acceptance: refused, and the record's activity does not move.
    const auto before = f.session->info().last_activity;
    json::Value early = f.call({{"id", 7}, {"m", "accounts"}});
    EXPECT_EQ(json::to_text(early), R"({"e":{"code":"not_accepted","message":"not_accepted"},"id":7,"t":"error"})");
    EXPECT_EQ(f.session->info().last_activity, before);

    f.control.sender.send(HostAccept{"other-session", false});  // meant for another session: ignored
    f.clock.set_system_now(f.clock.system_now() + 5s);
    f.control.sender.send(HostAccept{"s1", true});
    auto accept = f.web.next("message");
    ASSERT_TRUE(accept);
    EXPECT_EQ(json::to_text(*accept->find("msg")),
              R"({"excluded":[{"email":"g@gmail.com","reason":"google_oauth"}],"host":{"name":"Corvane sur Linux",)"
              R"("platform":"linux"},"readOnly":true,"t":"accept"})");
    ASSERT_TRUE(f.wait_state(BridgeSessionState::Active));
    EXPECT_TRUE(f.session->info().read_only);
    EXPECT_EQ(f.session->info().verification, code);  // kept once set

    // Ids come back as sent; a missing id is null; "m" that is not a text is empty.
    json::Value r = f.call({{"id", json::Object{{"n", 1}}}, {"m", "folders"}, {"p", json::Object{{"accountId", "a"}}}});
    EXPECT_EQ(json::to_text(r), R"({"id":{"n":1},"r":{"method":"folders","params":{"accountId":"a"},"readOnly":true},"t":"result"})");
    r = f.call({{"m", 5}});
    EXPECT_EQ(json::to_text(r), R"({"id":null,"r":{"method":"","params":null,"readOnly":true},"t":"result"})");
    r = f.call({{"id", "x"}, {"m", "fails"}});
    EXPECT_EQ(json::to_text(r), R"({"e":{"code":"failed","message":"boom"},"id":"x","t":"error"})");

    // A slow call does not hold back a later one: replies go out as they finish.
    f.web.send(op("call", {{"id", "A"}, {"m", "slow"}}));
    f.web.send(op("call", {{"id", "B"}, {"m", "quick"}}));
    auto first = f.web.next("message");
    ASSERT_TRUE(first);
    EXPECT_EQ(text_of(member(*first, "msg", "id")), "B");
    f.slow_gate->notify();
    auto second = f.web.next("message");
    ASSERT_TRUE(second);
    EXPECT_EQ(text_of(member(*second, "msg", "id")), "A");

    // Revoked while active: "bye" first, then a normal close.
    f.control.sender.send(HostEnd{"revoked"});
    auto bye = f.web.next("message");
    ASSERT_TRUE(bye);
    EXPECT_EQ(json::to_text(*bye->find("msg")), R"({"reason":"revoked","t":"bye"})");
    EXPECT_EQ(f.ended(), "revoked");
    EXPECT_TRUE(f.relay.wait_until([&] { return !f.relay.host_close_codes().empty(); }, test::kPatience));
    EXPECT_EQ(f.relay.host_close_codes().front(), 1000);
    EXPECT_TRUE(f.control.receiver->closed());
    // Every binary message through the relay was the pairing or a frame.
    for (const auto& m : f.relay.messages()) {
        if (m.text) continue;
        const auto type = static_cast<std::uint8_t>(m.data[0]);
        EXPECT_TRUE(type == 0x01 || type == 0x02 || type == 0x10) << int(type);
    }
}

TEST(BridgeHostSession, EachWayOfEndingGivesItsReason) {
    enum class Way { RefuseVerifying, RefuseWaiting, EndVerifying, Idle, RelayEndedWithReason, RelayEnded };
    const struct {
        Way way;
        const char* reason;
        const char* web_hears;  // the last message the web client reads, if any
    } cases[] = {
        {Way::RefuseVerifying, "refused", R"({"t":"refuse"})"},
        {Way::RefuseWaiting, "refused", nullptr},
        {Way::EndVerifying, "revoked", nullptr},
        {Way::Idle, "idle", R"({"reason":"idle","t":"bye"})"},
        {Way::RelayEndedWithReason, "web_left", nullptr},
        {Way::RelayEnded, "ended", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        HostFixture f;
        OPEN_OR_SKIP(f);
        f.start(std::nullopt);
        if (c.way != Way::RefuseWaiting) f.pair();
        switch (c.way) {
            case Way::RefuseVerifying:
            case Way::RefuseWaiting:
                f.control.sender.send(HostRefuse{});
                break;
            case Way::EndVerifying:
                f.control.sender.send(HostEnd{"revoked"});
                break;
            case Way::Idle:
                f.accept(false);
                // A call at 899 s starts a new period; replies do not.
                f.clock.advance(899s);
                (void)f.call({{"id", 1}, {"m", "accounts"}});
                f.clock.advance(899s);
                ASSERT_EQ(f.session->info().state, BridgeSessionState::Active);
                f.clock.advance(1s);
                break;
            case Way::RelayEndedWithReason:
                f.relay.send_to_host(R"({"reason":"web_left","t":"ended"})");
                break;
            case Way::RelayEnded:
                f.relay.send_to_host(R"({"t":"joined"})");  // ignored
                f.relay.send_to_host("not json");           // ignored
                f.relay.send_to_host(R"({"reason":7,"t":"ended"})");
                break;
        }
        if (c.web_hears) {
            auto m = f.web.next("message");
            ASSERT_TRUE(m);
            EXPECT_EQ(json::to_text(*m->find("msg")), c.web_hears);
        }
        EXPECT_EQ(f.ended(), c.reason);
    }
}

TEST(BridgeHostSession, ProtocolBreachesEndTheSession) {
    enum class Breach { WrongFingerprint, ShortPairing, SecondPairing, FrameBeforePairing, Replayed, BitFlipped, Oversized };
    const struct {
        Breach breach;
        const char* reason;
    } cases[] = {
        {Breach::WrongFingerprint, "fingerprint_mismatch"}, {Breach::ShortPairing, "protocol"},
        {Breach::SecondPairing, "protocol"},                {Breach::FrameBeforePairing, "protocol"},
        {Breach::Replayed, "protocol"},                     {Breach::BitFlipped, "protocol"},
        {Breach::Oversized, "protocol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.breach));
        HostFixture f;
        OPEN_OR_SKIP(f);
        f.start(c.breach == Breach::WrongFingerprint ? std::optional<std::string>("AAAAAAAAAAAAAAAAAAAAAA")
                                                     : std::optional<std::string>(f.pairing_fingerprint));
        switch (c.breach) {
            case Breach::WrongFingerprint:
                f.web.send(op("pair"));
                break;
            case Breach::ShortPairing:
                f.web.send(op("pair_raw", {{"hex", "01" + std::string(1215 * 2, '0')}}));
                break;
            case Breach::FrameBeforePairing:
                f.web.send(op("pair_raw", {{"hex", ""}}));  // an empty binary message
                break;
            case Breach::SecondPairing:
                f.pair();
                f.web.send(op("pair"));
                break;
            case Breach::Oversized:  // past the cap: refused before it is opened
                f.pair();
                f.web.send(op("junk", {{"size", 9 * 1024 * 1024}}));
                break;
            case Breach::Replayed:
            case Breach::BitFlipped: {
                f.pair();
                f.accept(false);
                f.web.send(op("seal", {{"msg", json::Object{{"id", 1}, {"m", "accounts"}, {"t", "call"}}}}));
                auto sealed = f.web.next("sealed");
                ASSERT_TRUE(sealed);
                std::string hex = text_of(sealed->find("hex"));
                if (c.breach == Breach::Replayed) {
                    f.web.send(op("send_hex", {{"hex", hex}}));
                    ASSERT_TRUE(f.web.next("message"));
                } else {
                    hex.back() = hex.back() == '0' ? '1' : '0';
                }
                f.web.send(op("send_hex", {{"hex", hex}}));
                break;
            }
        }
        EXPECT_EQ(f.ended(), c.reason);
        if (c.breach == Breach::WrongFingerprint) {
            for (const auto& m : f.relay.messages())
                EXPECT_FALSE(m.from == "host" && !m.text) << "a pairing reply was sent";
        }
    }
}

// The record ends as soon as the close is sent, whatever the relay does
// with it; a relay that keeps the connection has it cut at the close limit.
TEST(BridgeHostSession, EndsAtOnceWhenTheRelayHoldsTheConnectionAfterTheClose) {
    for (test::HostCloseAnswer answer : {test::HostCloseAnswer::AnswerAndHold, test::HostCloseAnswer::Ignore}) {
        for (bool accepted : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (answer == test::HostCloseAnswer::Ignore ? "ignored" : "held")
                                            << (accepted ? ", active" : ", waiting for the web client"));
            HostFixture f;
            OPEN_OR_SKIP(f);
            f.relay.answer_host_close(answer);
            f.start(f.pairing_fingerprint);
            if (accepted) {
                f.pair();
                f.accept(false);
            }
            f.control.sender.send(HostEnd{"revoked"});
            // No clock moves: the end does not wait for the relay.
            EXPECT_EQ(f.ended(), "revoked");
            ASSERT_TRUE(f.relay.wait_until([&] { return f.relay.held_connections() == 1; }, test::kPatience));
            ASSERT_EQ(f.relay.host_close_codes(), std::vector<int>{1000});
            ASSERT_TRUE(f.clock.await_pending_waits([](std::size_t n) { return n > 0; }, test::kPatience));
            f.clock.advance(2s);
            EXPECT_TRUE(f.relay.wait_until([&] { return f.relay.held_connections() == 0; }, test::kPatience));
        }
    }
}

// A close still under way when its test ends (the relay ignores it and no
// one moves the clock) ends before the runtime goes, its watchdog with it.
TEST(BridgeHostSession, ACloseUnderWayAtTheTestsEndEndsBeforeTheRuntime) {
    HostFixture f;
    OPEN_OR_SKIP(f);
    f.relay.answer_host_close(test::HostCloseAnswer::Ignore);
    f.start(f.pairing_fingerprint);
    f.control.sender.send(HostEnd{"revoked"});
    EXPECT_EQ(f.ended(), "revoked");
    // The close's watchdog waits on the clock as the test ends and ends by
    // itself only at the close limit: the fixture's end moves the clock there.
    ASSERT_TRUE(f.clock.await_pending_waits([](std::size_t n) { return n > 0; }, test::kPatience));
    EXPECT_FALSE(f.rt.wait_until_idle(200ms));
}

TEST(BridgeHostSession, ALostRelayIsResumedUntilTheRelayRefuses) {
    HostFixture f;
    OPEN_OR_SKIP(f);
    f.start(f.pairing_fingerprint);
    f.pair();
    f.accept(false);
    ASSERT_EQ(f.relay.host_upgrades(), 1);

    // Dropped: the first attempt 0.5 s after the loss, the same keys after it.
    f.relay.drop_host();
    ASSERT_TRUE(f.advance_until([&] { return f.relay.resume_requests() == 1; }));
    json::Value r = f.call({{"id", 2}, {"m", "accounts"}});
    EXPECT_EQ(text_of(member(r, "t")), "result");
    EXPECT_EQ(f.session->info().state, BridgeSessionState::Active);

    // Refused with not_found: given up at once, without another attempt.
    f.relay.refuse_resumes("not_found");
    f.relay.close_host(4401);
    ASSERT_TRUE(f.advance_until([&] { return f.done.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(f.ended(), "lost");
    EXPECT_EQ(f.relay.resume_requests(), 2);
}

TEST(BridgeHostSession, ARevokeEndsTheSessionDuringAHangingResume) {
    for (bool stall_upgrade : {false, true}) {
        SCOPED_TRACE(stall_upgrade ? "upgrade never answered" : "resume never answered");
        HostFixture f;
        OPEN_OR_SKIP(f);
        f.start(f.pairing_fingerprint);
        f.pair();
        f.accept(false);
        if (stall_upgrade) {
            f.relay.stall_upgrades(true);
        } else {
            f.relay.stall_resumes(true);
        }
        f.relay.drop_host();
        if (stall_upgrade) {
            ASSERT_TRUE(f.advance_until([&] { return f.relay.connections() == 3; }));
        } else {
            ASSERT_TRUE(f.advance_until([&] { return f.relay.resume_requests() == 1; }));
        }
        f.control.sender.send(HostEnd{"revoked"});
        EXPECT_EQ(f.ended(), "revoked");
    }
}

TEST(BridgeHostSession, EachResumeAttemptIsBoundedByTheWindow) {
    HostFixture f;
    OPEN_OR_SKIP(f);
    f.start(f.pairing_fingerprint);
    f.pair();
    f.relay.stall_upgrades(true);
    f.relay.drop_host();
    // Waits 0.5, 1, 2, 4, 8, 8 ...: each hanging attempt is cut at 10 s, and
    // nothing starts once 55 s have passed.
    for (int i = 0; i < 200 && f.done.wait_for(0s) != std::future_status::ready; ++i) {
        if (!f.clock.await_pending_waits([](std::size_t n) { return n > 0; }, 2s)) continue;
        f.clock.advance(1s);
    }
    EXPECT_EQ(f.ended(), "lost");
}

}  // namespace
}  // namespace velta::bridge

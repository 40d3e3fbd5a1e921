// IDLE against the scripted server, for what a real one will not do on cue:
// part of a line and then silence while idling, no continuation, no answer
// to DONE. Every wait must still end on its interrupt or its limit, and a
// stopped read must leave the session reading on where it stopped.
#include <gtest/gtest.h>

#include "core/cancel_token.h"
#include "core/ui_language.h"
#include "mail/imap/connect.h"
#include "mail/imap/idle.h"
#include "mail/imap/mailbox_commands.h"
#include "support/fake_imap_server.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"

namespace velta::imap {
namespace {

using namespace std::chrono_literals;
using Server = test::FakeImapServer;

struct Idling {
    test::IoLoop loop;
    test::ManualClock clock;
    tls::ConnectionContext ctx;
    Server server{loop.executor(), Server::Mode::Tls};
    std::unique_ptr<ImapSession> s;

    Idling() {
        set_ui_language(UiLanguage::English);
        ctx.clock = &clock;
        ctx.anchors = *tls::TrustAnchors::from_pem(test::test_certs().ca.cert_pem);
        ctx.pins = std::make_shared<tls::MemoryPinStore>();
        server.on("LOGIN", {"$TAG OK logged in"});
    }
    ~Idling() {
        // A session still read by an unfinished task: end the read first.
        if (s) s->close();
        loop.turn_until([] { return false; }, 20);
    }
    bool sign_in() {
        Account a;
        a.id = "acc";
        a.email = "me@test.local";
        a.imap_host = "localhost";
        a.imap_port = server.port();
        a.imap_security = Security::Ssl;
        auto r = loop.run(imap_connect(ctx, a, LoginSecret::password("secret")));
        if (!r.ok()) return false;
        s = std::move(*r);
        return true;
    }
    // Turns the loop a while: long enough for any bytes on their way.
    void settle() { loop.turn_until([] { return false; }, 50); }
};

TEST(ImapIdle, APartLineThenSilenceStillEndsOnTheInterruptAndOnTheLimitAndTheLineIsReadWhole) {
    enum class End { Interrupt, Limit };
    const struct {
        End end;
        IdleWake wake;
    } cases[] = {{End::Interrupt, IdleWake::Interrupted}, {End::Limit, IdleWake::LimitReached}};
    for (const auto& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.end));
        Idling t;
        // The continuation and the start of an EXISTS in one piece; the rest
        // of the line only comes with the answer to DONE.
        t.server.on_raw("IDLE", "+ idling\r\n* 4 EXI")
            .on("DONE", {"STS", "$TAG OK idle done"})
            .on("NOOP", {"$TAG OK noop"});
        ASSERT_TRUE(t.sign_in());
        auto idle = t.loop.run(imap_idle_start(*t.s, t.clock));
        ASSERT_TRUE(idle.ok()) << idle.error().text();
        CancelToken interrupt;
        std::optional<Result<IdleWake>> woke;
        t.loop.start(imap_idle_wait(**idle, t.clock, 10min, interrupt), woke);
        t.settle();
        ASSERT_FALSE(woke) << "a part line is no new data";
        if (k.end == End::Interrupt) {
            interrupt.cancel();
        } else {
            t.clock.advance(10min);
        }
        if (!t.loop.turn_until([&] { return woke.has_value(); }, 500)) {
            t.s->close();  // ends the stuck read before its frame's state goes
            t.loop.turn_until([&] { return woke.has_value(); });
            FAIL() << "the read did not see the end";
        }
        ASSERT_TRUE(woke->ok()) << woke->error().text();
        EXPECT_EQ(**woke, k.wake);
        ASSERT_TRUE(t.s->usable()) << "nothing was lost: the session goes on";

        auto done = t.loop.run(imap_idle_done(std::move(*idle), t.clock));
        ASSERT_TRUE(done.ok()) << done.error().text();
        EXPECT_TRUE(*done) << "the EXISTS finished after DONE is handed on as a change";
        EXPECT_EQ(t.s->last_exists(), 4u) << "the line begun before the stop is read whole";
        auto noop = t.loop.run(imap_noop(*t.s));
        EXPECT_TRUE(noop.ok()) << noop.error().text();
        EXPECT_EQ(t.server.steps_left(), 0u);
        EXPECT_TRUE(t.server.unexpected().empty());
    }
}

TEST(ImapIdle, NewDataStillEndsTheWaitAndAKeepAliveDoesNot) {
    Idling t;
    t.server.on_raw("IDLE", "+ idling\r\n* OK still here\r\n* 5 EXISTS\r\n").on("DONE", {"$TAG OK idle done"});
    ASSERT_TRUE(t.sign_in());
    auto idle = t.loop.run(imap_idle_start(*t.s, t.clock));
    ASSERT_TRUE(idle.ok()) << idle.error().text();
    CancelToken interrupt;
    auto woke = t.loop.run(imap_idle_wait(**idle, t.clock, 10min, interrupt));
    ASSERT_TRUE(woke.ok()) << woke.error().text();
    EXPECT_EQ(*woke, IdleWake::NewData);
    ASSERT_EQ((*idle)->data.size(), 1u);
    EXPECT_EQ((*idle)->data[0].kind, Response::Kind::Exists);
    auto done = t.loop.run(imap_idle_done(std::move(*idle), t.clock));
    ASSERT_TRUE(done.ok()) << done.error().text();
    EXPECT_FALSE(*done) << "nothing came after the wait";
}

TEST(ImapIdle, ASilentServerRunsIntoTheStepLimitBeforeTheContinuationAndAfterDone) {
    enum class Silent { BeforeContinuation, AfterDone };
    for (Silent silent : {Silent::BeforeContinuation, Silent::AfterDone}) {
        SCOPED_TRACE(static_cast<int>(silent));
        Idling t;
        if (silent == Silent::BeforeContinuation) {
            t.server.on("IDLE", {});
        } else {
            t.server.on("IDLE", {"+ idling"}).on("DONE", {});
        }
        ASSERT_TRUE(t.sign_in());
        std::optional<Result<bool>> ended;
        auto steps = [&]() -> Task<Result<bool>> {
            auto idle = co_await imap_idle_start(*t.s, t.clock);
            if (!idle.ok()) co_return std::move(idle).error();
            co_return co_await imap_idle_done(std::move(idle).value(), t.clock);
        };
        t.loop.start(steps(), ended);
        ASSERT_TRUE(t.loop.turn_until([&] { return t.server.steps_left() == 0 && t.clock.pending_waits() > 0; }));
        t.clock.advance(kStepLimit - 1s);
        t.settle();
        EXPECT_FALSE(ended) << "ended before its limit";
        t.clock.advance(1s);
        ASSERT_TRUE(t.loop.turn_until([&] { return ended.has_value(); }, 500));
        ASSERT_FALSE(ended->ok());
        EXPECT_NE(ended->error().text().find("timed out"), std::string::npos) << ended->error().text();
        EXPECT_FALSE(t.s->usable()) << "a late answer must never be read as the next command's";
    }
}

// A session kept open for long limits silence: a command whose answer does
// not come ends for good after the limit, while the IDLE wait, whose read
// has a stop of its own, keeps its own much longer limit.
TEST(ImapIdle, ASilenceLimitEndsASilentAnswerForGoodButNotTheIdleWait) {
    Idling t;
    t.server.on("IDLE", {"+ idling"}).on("DONE", {"$TAG OK idle done"}).on("SELECT", {});
    ASSERT_TRUE(t.sign_in());
    t.s->limit_silence(t.clock, kStepLimit);
    auto idle = t.loop.run(imap_idle_start(*t.s, t.clock));
    ASSERT_TRUE(idle.ok()) << idle.error().text();
    CancelToken interrupt;
    std::optional<Result<IdleWake>> woke;
    t.loop.start(imap_idle_wait(**idle, t.clock, 300s, interrupt), woke);
    t.settle();
    t.clock.advance(4 * kStepLimit);
    t.settle();
    ASSERT_FALSE(woke) << "the IDLE wait was cut by the silence limit";
    interrupt.cancel();
    ASSERT_TRUE(t.loop.turn_until([&] { return woke.has_value(); }));
    ASSERT_TRUE(woke->ok()) << woke->error().text();
    EXPECT_EQ(**woke, IdleWake::Interrupted);
    auto done = t.loop.run(imap_idle_done(std::move(*idle), t.clock));
    ASSERT_TRUE(done.ok()) << done.error().text();

    const auto inbox = MailboxName::wire("INBOX");
    std::optional<Result<MailboxData>> selected;
    t.loop.start(imap_select(*t.s, inbox), selected);
    ASSERT_TRUE(t.loop.turn_until([&] { return t.server.steps_left() == 0 && t.clock.pending_waits() > 0; }));
    t.clock.advance(kStepLimit - 1s);
    t.settle();
    ASSERT_FALSE(selected) << "cut before the limit";
    t.clock.advance(1s);
    ASSERT_TRUE(t.loop.turn_until([&] { return selected.has_value(); }));
    ASSERT_FALSE(selected->ok());
    EXPECT_NE(selected->error().text().find("no answer from the server in time"), std::string::npos)
        << selected->error().text();
    EXPECT_FALSE(t.s->usable());
    auto noop = t.loop.run(imap_noop(*t.s));
    ASSERT_FALSE(noop.ok()) << "a late answer could be read as this one's";
    EXPECT_EQ(noop.error().text(), "IMAP: connection lost");
}

}  // namespace
}  // namespace velta::imap

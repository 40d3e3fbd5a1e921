// The DSN probe under its caller's 10-second limit against a loopback server
// that accepts and never answers: the real socket, the clock by hand.

#include <gtest/gtest.h>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include "core/ui_language.h"
#include "core/task_strand.h"
#include "mail/smtp/dsn_probe.h"
#include "mail/smtp/dsn_support_cache.h"
#include "mail/smtp/send_message.h"
#include "mail/smtp/tls_wire.h"
#include "mail/tls/trust_anchors.h"
#include "support/io_loop.h"
#include "support/loopback_smtp_server.h"
#include "support/manual_clock.h"
#include "support/test_certs.h"
#include "support/name_lookups.h"

namespace velta::mail {
namespace {

// Takes the timer by reference, so it has to outlive the coroutine.
Task<void> wait_on(Timer& timer, SteadyTime deadline) { co_await timer.wait_until(deadline); }

// Turns a task with a value into one without, so that it can race against wait_on. `out` is filled
// only when the task finishes; if it is cancelled first, it stays empty. The caller keeps `out`
// alive until then.
template <class T>
Task<void> store_into(Task<T> task, std::optional<T>& out) {
    out.emplace(co_await std::move(task));
}

// Races the probe against a 10-second timer, once stuck before the greeting (STARTTLS) and once in
// the handshake (implicit TLS). The timer has to win, and neither an answer nor a cache entry may
// be left behind.
TEST(SilentServer, ProbeIsAbandonedAtTheLimitAndRecordsNothing) {
    set_ui_language(UiLanguage::English);
    dsn_support_cache().clear();
    for (bool implicit : {false, true}) {
        SCOPED_TRACE(implicit ? "implicit TLS" : "STARTTLS");
        test::FakeSmtpScript script;
        script.silent = true;
        auto logic = std::make_shared<test::FakeSmtpServer>(script);
        test::LoopbackSmtpServer server(logic, test::test_certs().localhost, implicit);
        test::IoLoop loop;
        test::ManualClock clock;
        tls::ConnectionContext ctx;
        ctx.lookup = test::answering_lookup("127.0.0.1");
        ctx.anchors = *tls::TrustAnchors::from_pem(test::test_certs().ca.cert_pem);
        // The connection and the environment share the manual clock, so their time moves only
        // through advance() and a slow machine cannot trigger a limit.
        ctx.clock = &clock;
        SmtpEnvironment env{loop.executor(), &clock, std::make_shared<TlsSmtpConnector>(ctx)};
        Account a;
        a.id = "acc-silent";
        a.email = "jane@example.test";
        a.smtp_host = "localhost";
        a.smtp_port = server.port();
        a.smtp_security = implicit ? Security::Ssl : Security::Starttls;

        std::optional<Result<bool>> answer;
        auto probe = store_into(smtp_supports_dsn(a, LoginSecret::password("pw"), env), answer);
        auto timer = clock.make_timer(loop.executor());
        auto limit = wait_on(*timer, clock.steady_now() + std::chrono::seconds(10));
        // The order fixes the indexes: 0 is the probe, 1 the limit. Being deferred, neither starts
        // before async_wait.
        auto group = asio::experimental::make_parallel_group(asio::co_spawn(task_strand(loop.io.get_executor()), std::move(probe), asio::deferred),
                                                             asio::co_spawn(task_strand(loop.io.get_executor()), std::move(limit), asio::deferred));
        std::optional<std::size_t> winner;
        // wait_for_one cancels the other task once one ends, but the handler runs only after both
        // have finished. A winner therefore also shows that the probe gave up when cancelled.
        group.async_wait(asio::experimental::wait_for_one(),
                         [&](std::array<std::size_t, 2> order, std::exception_ptr, std::exception_ptr) {
                             winner = order[0];
                         });
        // Connected and waiting for a greeting (or a handshake) that never comes.
        ASSERT_TRUE(loop.turn_until([&] { return logic->connections() == 1; }, 5000));
        // Extra turns let the probe settle into its wait; with the clock still, nothing may have
        // finished.
        for (int i = 0; i < 50; ++i) loop.turn();
        EXPECT_FALSE(winner);
        clock.advance(std::chrono::seconds(10));
        ASSERT_TRUE(loop.turn_until([&] { return winner.has_value(); }, 5000));
        EXPECT_EQ(*winner, 1u) << "the limit ended first";
        EXPECT_FALSE(answer.has_value());
        // The optional must be empty. A stored false would fail here too, since silence says
        // nothing about DSN support.
        EXPECT_FALSE(dsn_support_cache().lookup(DsnCacheKey::of(a)));
    }
}

// A greeting begun and never finished: every read of the dialogue has its
// silence limit, after which the sending answers the connection's error.
TEST(SilentServer, AReplyCutOffEndsTheSendingAtTheSilenceLimit) {
    set_ui_language(UiLanguage::English);
    for (bool implicit : {false, true}) {
        SCOPED_TRACE(implicit ? "implicit TLS" : "STARTTLS");
        test::FakeSmtpScript script;
        // The hyphen after 220 announces further lines, so the client has to read on for a last
        // line that does not come.
        script.greeting = "220-fake.test ESMTP, more to come";
        auto logic = std::make_shared<test::FakeSmtpServer>(script);
        test::LoopbackSmtpServer server(logic, test::test_certs().localhost, implicit);
        test::IoLoop loop;
        test::ManualClock clock;
        tls::ConnectionContext ctx;
        ctx.lookup = test::answering_lookup("127.0.0.1");
        ctx.anchors = *tls::TrustAnchors::from_pem(test::test_certs().ca.cert_pem);
        ctx.clock = &clock;
        SmtpEnvironment env{loop.executor(), &clock, std::make_shared<TlsSmtpConnector>(ctx)};
        Account a;
        a.id = "acc-cut";
        a.email = "jane@example.test";
        a.smtp_host = "localhost";
        a.smtp_port = server.port();
        a.smtp_security = implicit ? Security::Ssl : Security::Starttls;

        std::optional<Result<SentMessage>> answer;
        // Started without waiting for the end, because the test has to move the clock while the
        // sending is under way.
        loop.start(smtp_send_message({"jane@example.test", {"bob@example.test"}}, "<m@x>", "Subject: x\r\n\r\nbody\r\n",
                                     a, LoginSecret::password("pw"), false, env),
                   answer);
        ASSERT_TRUE(loop.turn_until([&] { return logic->connections() == 1; }, 5000));
        // The read that will time out must be waiting before the clock moves. Begun later, it
        // would count its limit from the later time, and the steps below would fall short of it.
        for (int i = 0; i < 200; ++i) loop.turn();  // the greeting's first line read
        // Two steps bracket the limit: one second short of it there must be no answer, and the
        // last second brings the error.
        clock.advance(kSmtpSilenceLimit - std::chrono::seconds(1));
        // Gives a timer that expired too early the chance to show itself before the check.
        for (int i = 0; i < 50; ++i) loop.turn();
        ASSERT_FALSE(answer.has_value()) << "cut before the limit";
        clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(loop.turn_until([&] { return answer.has_value(); }, 5000));
        ASSERT_FALSE(answer->ok());
        EXPECT_EQ(answer->error().text(), "SMTP: network error: connection timed out");
    }
}

}  // namespace
}  // namespace velta::mail

// The watcher's verdict on a session that ended, and the waits and reports
// that follow from a run of such verdicts.
#include <gtest/gtest.h>

#include "mail/watch/watch_outcome.h"

namespace velta::mail {
namespace {

using namespace std::chrono_literals;

// Each row gives an error and how long the session had been connected, and expects one verdict.
// Structured reasons decide before the text does: the same kind of wording yields Credentials with
// CredentialsRejected, but Rejected with a plain CommandRefused.
TEST(WatchOutcome, ClassifiesBySessionClassNotByTheServersWords) {
    const struct {
        const char* what;
        AppError error;
        // Empty when the session never got connected. A lost connection with a time here becomes
        // Dropped and keeps that time; without one, a comparable failure is Unreachable. Refused
        // credentials stay Credentials even after 1h.
        std::optional<Duration> held;
        std::string expected;
    } cases[] = {
        {"missing password", AppError::session("password missing for acc", SessionReason::PasswordMissing), {}, "Credentials"},
        {"refused LOGIN after an hour", AppError::session("IMAP: no response: [AUTHENTICATIONFAILED] bad", SessionReason::CredentialsRejected), 1h, "Credentials"},
        {"LOGIN refused, with the sign-in mark", AppError::session("IMAP: no response: wrong", SessionReason::CommandRefused).with_sign_in_refusal({""}), {}, "Credentials"},
        {"sign-in refused for now", AppError::session("IMAP: no response: [UNAVAILABLE] later", SessionReason::CommandRefused).with_sign_in_refusal({"UNAVAILABLE", true}), {}, "Rejected { certificate: false }"},
        {"OAuth renewal refused", AppError::session("token refused", SessionReason::AuthorizationExpired), {}, "Credentials"},
        // The words alone do not make refused credentials: a NO to another
        // command or a transient text must not stop the watcher for good.
        {"NO to SELECT naming a login failure", AppError::session("IMAP: no response: [AUTH] LOGIN FAILED elsewhere", SessionReason::CommandRefused), {}, "Rejected { certificate: false }"},
        {"IDLE wait text", AppError::imap("IDLE wait: io: Invalid credentials cache"), 10s, "Dropped { held: 10s }"},
        {"keyring text", AppError::imap("NO MATCHING ENTRY in the server log"), {}, "Unreachable { timeout: false }"},
        {"dropped after connecting", AppError::imap("IDLE wait: connection lost"), 12500ms, "Dropped { held: 12.5s }"},
        {"database before connecting", AppError::database("disk I/O error"), {}, "Rejected { certificate: false }"},
        {"refused certificate", AppError::tls("certificate verify failed: x").with_transport(TransportFailure::CertificateRefused), {}, "Rejected { certificate: true }"},
        {"changed certificate", AppError::tls("certificate changed for h:993: x").with_transport(TransportFailure::CertificateChanged), {}, "Rejected { certificate: true }"},
        {"other TLS failure", AppError::tls("handshake: eof"), {}, "Unreachable { timeout: false }"},
        // The server's alert asks for a certificate of ours; its own is not in question.
        {"the server's alert naming a certificate", AppError::tls("tlsv13 alert certificate required").with_transport(TransportFailure::HandshakeFailed), {}, "Unreachable { timeout: false }"},
        // Otherwise a TLS failure that names a certificate, in any letter case, is about the server's.
        {"a TLS text naming a Certificate", AppError::tls("Certificate rejected by the library"), {}, "Rejected { certificate: true }"},
        {"unreadable reply", AppError::parse("bad literal"), {}, "Rejected { certificate: false }"},
        {"time-out", AppError::session("timed out", SessionReason::Transport), {}, "Unreachable { timeout: true }"},
        {"refused by the network", AppError::io("Connection refused"), {}, "Unreachable { timeout: false }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing the described text checks the kind and its fields together: 12500ms has to
        // come out as "Dropped { held: 12.5s }".
        EXPECT_EQ(describe_outcome(classify_watch_error(c.error, c.held)), c.expected);
    }
}

// The two lists run in parallel: entry i of both belongs to outcome i.
struct Steps {
    std::vector<long> waits;
    std::vector<std::optional<WatchEvent>> events;
};

// Changes `b` in place, so a second call with the same state continues the run where the first
// ended. It suits outcomes that lead to a wait; for a stop, std::get throws
// std::bad_variant_access and the test fails.
Steps drive(WatchBackoff& b, const std::vector<WatchOutcome>& outcomes) {
    Steps run;
    for (const auto& o : outcomes) {
        auto step = watcher_backoff_step(b, o, false);
        const auto& wait = std::get<BackoffWait>(step);
        // The cast drops fractions of a second, so the expected lists hold whole seconds.
        run.waits.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(wait.wait).count()));
        run.events.push_back(wait.event);
    }
    return run;
}

std::vector<WatchOutcome> repeat(WatchOutcome o, int n) { return std::vector<WatchOutcome>(n, o); }

// Waits start at 5 s and double up to a cap that depends on the failures. An ordinary unreachable
// server stops at 120 (80 doubled is 160, cut to 120); time-outs alone, refused certificates and
// short sessions go on to 900 (640 doubled is 1280, cut to 900). Unreachable is told on the second
// failure, a refused certificate on the first, and neither is repeated. In the last row the drop
// does not count as the first of the two failures, so nothing is told.
TEST(WatchBackoff, WaitSequencesOfRepeatedFailures) {
    using E = std::optional<WatchEvent>;
    const auto none = E{};
    const struct {
        const char* what;
        std::vector<WatchOutcome> outcomes;
        std::vector<long> waits;
        std::vector<E> events;
    } cases[] = {
        {"server down", repeat(WatchUnreachable{false}, 7), {5, 10, 20, 40, 80, 120, 120},
         {none, WatchEvent::Unreachable, none, none, none, none, none}},
        {"only time-outs", repeat(WatchUnreachable{true}, 10), {5, 10, 20, 40, 80, 160, 320, 640, 900, 900},
         {none, WatchEvent::Unreachable, none, none, none, none, none, none, none, none}},
        {"certificate refused", repeat(WatchRejected{true}, 10), {5, 10, 20, 40, 80, 160, 320, 640, 900, 900},
         {WatchEvent::RefusedCertificate, none, none, none, none, none, none, none, none, none}},
        {"short sessions", repeat(WatchDropped{10s}, 10), {5, 10, 20, 40, 80, 160, 320, 640, 900, 900},
         std::vector<E>(10, none)},
        {"a long session, then the server goes", {WatchDropped{60s}, WatchUnreachable{false}}, {5, 10}, {none, none}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new state per row, so no delay or report carries over from the row before.
        WatchBackoff b;
        Steps run = drive(b, c.outcomes);
        EXPECT_EQ(run.waits, c.waits);
        EXPECT_EQ(run.events, c.events);
    }
}

TEST(WatchBackoff, AnOrdinaryFailureBetweenTimeOutsBringsTheCapBack) {
    WatchBackoff b;
    // The third outcome breaks the run of time-outs, so the count starts again at the fourth. The
    // fifth failure is the second in the new run and still sets the next wait under the 120 s cap,
    // which gives the sixth its 120. The sixth is the third in a row and lifts the cap for what
    // follows.
    Steps run = drive(b, {WatchUnreachable{true}, WatchUnreachable{true}, WatchUnreachable{false}, WatchUnreachable{true},
                        WatchUnreachable{true}, WatchUnreachable{true}});
    // The cap stays 120 s until three time-outs in a row.
    EXPECT_EQ(run.waits, (std::vector<long>{5, 10, 20, 40, 80, 120}));
    // Continues with the same state: 120 doubled is 240, now below the 900 s cap.
    run = drive(b, {WatchUnreachable{true}});
    EXPECT_EQ(run.waits, (std::vector<long>{240}));
}

TEST(WatchBackoff, ReportsOncePerEpisodeAndAgainAfterTheServerCameBack) {
    WatchBackoff b;
    EXPECT_TRUE(backoff_connected(b)) << "the first connection of a watcher is announced";
    // Nothing was reported since the first connection, so there is no recovery to announce.
    EXPECT_FALSE(backoff_connected(b));
    // A refusal is told at its first occurrence and then kept quiet while it lasts.
    Steps run = drive(b, {WatchRejected{false}, WatchRejected{false}});
    EXPECT_EQ(run.events, (std::vector<std::optional<WatchEvent>>{WatchEvent::Refused, std::nullopt}));
    // An unreachable episode clears the refusal, so the next refusal is told again.
    run = drive(b, {WatchUnreachable{false}, WatchUnreachable{false}, WatchRejected{false}});
    // The two refusals before do not count towards the unreachable report, which still needs its
    // own second failure.
    EXPECT_EQ(run.events,
              (std::vector<std::optional<WatchEvent>>{std::nullopt, WatchEvent::Unreachable, WatchEvent::Refused}));
    EXPECT_TRUE(backoff_connected(b)) << "a session after a report is announced";
    // Connecting also puts the delay back to its start, although five failures had made it grow.
    EXPECT_EQ(b.delay, Duration(5s));
}

TEST(WatchBackoff, CancellationAndCredentialsStopWithoutTouchingTheState) {
    WatchBackoff b;
    // Two failures move the state away from its defaults; on a new state, a wrongful reset would
    // go unnoticed by the comparisons below.
    drive(b, {WatchUnreachable{false}, WatchUnreachable{false}});
    const WatchBackoff before = b;
    // The same outcome with `false` would give a wait, so the cancelled flag is what decides here.
    EXPECT_TRUE(std::holds_alternative<BackoffStop>(watcher_backoff_step(b, WatchUnreachable{false}, true)));
    // Refused credentials have a stop type of their own, which lets the caller tell them from a
    // cancellation.
    EXPECT_TRUE(std::holds_alternative<BackoffStopCredentials>(watcher_backoff_step(b, WatchCredentials{}, false)));
    EXPECT_EQ(b.delay, before.delay);
    EXPECT_EQ(b.failures, before.failures);
}

}  // namespace
}  // namespace velta::mail

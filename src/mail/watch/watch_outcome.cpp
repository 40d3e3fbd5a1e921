/*
 * Decides how a watcher goes on after a connection fails or ends. classify_watch_error turns the
 * error into an outcome, and watcher_backoff_step turns the outcome into a stop or a wait, with an
 * event when a lasting failure is first noticed. The caller's WatchBackoff carries the delay, the
 * counters and the reported flags from one step to the next, and backoff_connected clears most of
 * it once a connection succeeds.
 */
#include "mail/watch/watch_outcome.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/ascii_contains.h"

namespace velta::mail {

namespace {

using std::chrono::seconds;

constexpr Duration kFirstDelay = seconds(5);
constexpr Duration kShortCap = seconds(120);
constexpr Duration kLongCap = seconds(900);
constexpr Duration kShortSession = seconds(60);

Duration doubled(Duration d) {
    // Compared before multiplying, so a huge delay stays at the maximum instead of overflowing.
    if (d > Duration::max() / 2) return Duration::max();
    return d * 2;
}

}  // namespace

std::string describe_duration(Duration d) {
    const double secs = std::chrono::duration<double>(d).count();
    // Whole seconds print without a fraction: 90 s gives "90s", 1500 ms gives "1.5s".
    if (secs == std::floor(secs)) return fmt::format("{}s", static_cast<long long>(secs));
    return fmt::format("{}s", secs);
}

std::string describe_outcome(const WatchOutcome& outcome) {
    struct V {
        std::string operator()(const WatchCredentials&) const { return "Credentials"; }
        std::string operator()(const WatchUnreachable& u) const {
            return fmt::format("Unreachable {{ timeout: {} }}", u.timeout);
        }
        std::string operator()(const WatchRejected& r) const {
            return fmt::format("Rejected {{ certificate: {} }}", r.certificate);
        }
        std::string operator()(const WatchDropped& d) const {
            return fmt::format("Dropped {{ held: {} }}", describe_duration(d.held));
        }
    };
    return std::visit(V{}, outcome);
}

WatchOutcome classify_watch_error(const AppError& error, std::optional<Duration> held) {
    if (error.is_refused_sign_in()) return WatchCredentials{};
    // Once a session was held, any error but a refused sign-in counts as a drop; the kinds below
    // matter only when no held time is given.
    if (held) return WatchDropped{*held};
    switch (error.kind()) {
        case AppError::Kind::Database:
        case AppError::Kind::Parse:
            return WatchRejected{false};
        case AppError::Kind::Tls: {
            // The text names a certificate; but a handshake the server ended with an alert
            // (about the client's own certificate) never refused the server's.
            const bool named = ascii_icontains(error.text(), "certificate");
            if (error.transport().certificate() ||
                (named && error.transport().failure != TransportFailure::HandshakeFailed))
                return WatchRejected{true};
            return WatchUnreachable{false};
        }
        case AppError::Kind::Session: {
            // Depends on the numeric order of SessionReason: 0 is treated as a timeout, 1 to 4 as
            // plainly unreachable, 5 and above as a rejection. Reordering that enum changes the
            // outcome here.
            const auto r = static_cast<std::uint8_t>(error.reason());
            if (r >= 5) return WatchRejected{false};
            return WatchUnreachable{r == 0};
        }
        default:
            return WatchUnreachable{false};
    }
}

BackoffStep watcher_backoff_step(WatchBackoff& b, const WatchOutcome& outcome, bool cancelled) {
    if (cancelled) return BackoffStop{};
    if (std::holds_alternative<WatchCredentials>(outcome)) return BackoffStopCredentials{};
    if (const auto* u = std::get_if<WatchUnreachable>(&outcome)) {
        b.failures += 1;
        b.timeouts = u->timeout ? b.timeouts + 1 : 0;
        // The third timeout in a row raises the ceiling from 120 s to 900 s. An unreachable
        // outcome that is not a timeout sets the count to 0 and brings the ceiling back down.
        const Duration cap = b.timeouts >= 3 ? kLongCap : kShortCap;
        BackoffWait step;
        // A single failure passes silently; the second in a row is reported, and the flag keeps
        // later ones quiet.
        if (b.failures >= 2 && !b.unreachable_reported) {
            b.unreachable_reported = true;
            b.refused_reported = false;
            step.event = WatchEvent::Unreachable;
        }
        // From a delay of 5 s and without timeouts, successive waits are 5, 10, 20, 40, 80, 120
        // and then 120 s again.
        step.wait = std::min(b.delay, cap);
        b.delay = std::min(doubled(b.delay), cap);
        return step;
    }
    if (const auto* r = std::get_if<WatchRejected>(&outcome)) {
        b.failures = 0;
        b.timeouts = 0;
        BackoffWait step;
        if (!b.refused_reported) {
            b.refused_reported = true;
            b.unreachable_reported = false;
            step.event = r->certificate ? WatchEvent::RefusedCertificate : WatchEvent::Refused;
        }
        step.wait = std::min(b.delay, kLongCap);
        b.delay = std::min(doubled(b.delay), kLongCap);
        return step;
    }
    const auto& d = std::get<WatchDropped>(outcome);
    b.failures = 0;
    b.timeouts = 0;
    b.unreachable_reported = false;
    b.refused_reported = false;
    b.initial_report = false;
    // The cast truncates to whole seconds, so a session of 59.9 s is still short.
    if (std::chrono::duration_cast<seconds>(d.held) < kShortSession) {
        const std::uint32_t k = b.short_sessions;
        b.delay = kFirstDelay;
        b.short_sessions = k + 1;
        // k = 0 waits 5 s, k = 3 waits 40 s and k = 7 waits 640 s. From k = 8 on the wait is 900
        // s, which also keeps the shift within range.
        return BackoffWait{k >= 8 ? kLongCap : kFirstDelay * (1u << k), std::nullopt};
    }
    b.short_sessions = 0;
    // This wait is 5 s; the 10 s is where the next failed attempt starts.
    b.delay = seconds(10);
    return BackoffWait{kFirstDelay, std::nullopt};
}

bool backoff_connected(WatchBackoff& b) {
    // Read before the flags are cleared below. short_sessions is deliberately not among them:
    // sessions that connect and soon drop must keep lengthening their waits.
    const bool report = b.unreachable_reported || b.refused_reported || b.initial_report;
    b.delay = kFirstDelay;
    b.failures = 0;
    b.timeouts = 0;
    b.unreachable_reported = false;
    b.refused_reported = false;
    b.initial_report = false;
    return report;
}

}  // namespace velta::mail

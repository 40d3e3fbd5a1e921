#pragma once
// How one watch session ended, and what the watcher does about it: the
// reconnect back-off of an account watcher (also used by the live watch for
// its classification) and the reports it owes the front end.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/app_error.h"
#include "core/clock.h"

namespace velta::mail {

struct WatchCredentials {};
struct WatchUnreachable {
    bool timeout = false;
};
struct WatchRejected {
    bool certificate = false;
};
struct WatchDropped {
    Duration held{};
};
using WatchOutcome = std::variant<WatchCredentials, WatchUnreachable, WatchRejected, WatchDropped>;

// "Credentials", "Unreachable { timeout: true }", "Dropped { held: 12.5s }".
std::string describe_outcome(const WatchOutcome& outcome);
// "10s", "12.5s".
std::string describe_duration(Duration d);

// `held`: how long the session had been connected, when it connected.
WatchOutcome classify_watch_error(const AppError& error, std::optional<Duration> held);

enum class WatchEvent : std::uint8_t { Refused, RefusedCertificate, Credentials, Unreachable, Reachable };

struct WatchBackoff {
    Duration delay = std::chrono::seconds(5);
    std::uint32_t failures = 0;
    std::uint32_t timeouts = 0;
    std::uint32_t short_sessions = 0;
    bool unreachable_reported = false;
    bool refused_reported = false;
    bool initial_report = true;
};

struct BackoffWait {
    Duration wait{};
    std::optional<WatchEvent> event;
};
struct BackoffStopCredentials {};
struct BackoffStop {};
using BackoffStep = std::variant<BackoffWait, BackoffStopCredentials, BackoffStop>;

BackoffStep watcher_backoff_step(WatchBackoff& backoff, const WatchOutcome& outcome, bool cancelled);

// The reset of a session that came up: true when the front end must hear
// that the server is reachable again.
bool backoff_connected(WatchBackoff& backoff);

}  // namespace velta::mail

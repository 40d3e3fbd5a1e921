#pragma once
// One remote session of the bridge host as the user sees it: its state, the
// verification code while the two sides compare it, and its times. The host
// updates it; commands and the "bridge:host" event copy it.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "json/enumeration.h"
#include "json/record.h"

namespace velta::bridge {

enum class BridgeSessionState : std::uint8_t { WaitingWeb, Verifying, Active, Ended };

struct BridgeSessionInfo {
    BridgeSessionState state = BridgeSessionState::WaitingWeb;
    std::optional<std::string> verification;
    bool read_only = false;
    std::int64_t started_at = 0;     // ms since the epoch
    std::int64_t last_activity = 0;  // ms since the epoch
    std::optional<std::string> end_reason;
    // "text" when the web client's key was checked against a pasted pairing
    // text, "code" when a short code alone protects the pairing: the front
    // end warns on the weaker path.
    std::string pairing = "text";
    bool operator==(const BridgeSessionInfo&) const = default;
};

// Milliseconds since the epoch; 0 for a clock that reads earlier.
std::int64_t epoch_millis(std::chrono::system_clock::time_point now);

// The host's current session, behind its own lock. Each session the host
// starts has its own id, so an answer meant for one never reaches the next.
class BridgeSession {
public:
    // A fresh session: "waiting_web", no code, no end reason, writable.
    void begin(std::string id, std::chrono::system_clock::time_point now);
    void set_paired_by_code(bool by_code);
    // Each update answers the record as it left it, copied under the lock,
    // for the "bridge:host" event emitted after the lock is released. The
    // code, once set, stays in the later states.
    // The peer asks to be accepted; the user compares `code`.
    BridgeSessionInfo start_verifying(std::string code);
    BridgeSessionInfo activate(bool read_only, std::int64_t at);
    BridgeSessionInfo touch(std::int64_t at);
    BridgeSessionInfo end(std::string reason);

    std::string id() const;
    BridgeSessionInfo info() const;

    // The lock itself, for callers that must read id and state together.
    std::mutex& lock() const { return mu_; }
    const std::string& id_locked() const { return id_; }
    const BridgeSessionInfo& info_locked() const { return info_; }

private:
    mutable std::mutex mu_;
    std::string id_;
    BridgeSessionInfo info_;
};

}  // namespace velta::bridge

namespace velta::json {

template <>
struct Enum<bridge::BridgeSessionState> {
    static constexpr std::array variants = {json::variant("waiting_web", bridge::BridgeSessionState::WaitingWeb),
                                            json::variant("verifying", bridge::BridgeSessionState::Verifying),
                                            json::variant("active", bridge::BridgeSessionState::Active),
                                            json::variant("ended", bridge::BridgeSessionState::Ended)};
};
template <>
struct Record<bridge::BridgeSessionInfo> {
    using R = bridge::BridgeSessionInfo;
    static constexpr std::string_view name = "BridgeSessionInfo";
    static constexpr auto fields = std::tuple{
        json::required("state", &R::state),         json::optional("verification", &R::verification),
        json::required("readOnly", &R::read_only),  json::required("startedAt", &R::started_at),
        json::required("lastActivity", &R::last_activity), json::optional("endReason", &R::end_reason),
        json::required("pairing", &R::pairing)};
};

}  // namespace velta::json

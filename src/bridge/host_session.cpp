/*
 * Keeps the record of one session under a single lock and returns copies, so a caller can publish
 * what it changed without holding the lock. A session goes from begin through verifying and active
 * to ended, and neither start_verifying nor activate brings an ended one back.
 */
#include "bridge/host_session.h"

namespace velta::bridge {

std::int64_t epoch_millis(std::chrono::system_clock::time_point now) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // A clock at -5 ms gives 0.
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

void BridgeSession::begin(std::string id, std::chrono::system_clock::time_point now) {
    std::lock_guard lock(mu_);
    id_ = std::move(id);
    const std::int64_t at = epoch_millis(now);
    // Resets the pairing to "text" as well, so set_paired_by_code must come after begin.
    info_ = BridgeSessionInfo{};
    info_.started_at = at;
    info_.last_activity = at;
}

void BridgeSession::set_paired_by_code(bool by_code) {
    std::lock_guard lock(mu_);
    info_.pairing = by_code ? "code" : "text";
}

BridgeSessionInfo BridgeSession::start_verifying(std::string code) {
    std::lock_guard lock(mu_);
    if (info_.state == BridgeSessionState::Ended) return info_;
    info_.state = BridgeSessionState::Verifying;
    info_.verification = std::move(code);
    return info_;
}

BridgeSessionInfo BridgeSession::activate(bool read_only, std::int64_t at) {
    std::lock_guard lock(mu_);
    if (info_.state == BridgeSessionState::Ended) return info_;
    info_.state = BridgeSessionState::Active;
    info_.read_only = read_only;
    info_.last_activity = at;
    return info_;
}

BridgeSessionInfo BridgeSession::touch(std::int64_t at) {
    std::lock_guard lock(mu_);
    // Changes the time alone, whatever the state.
    info_.last_activity = at;
    return info_;
}

BridgeSessionInfo BridgeSession::end(std::string reason) {
    std::lock_guard lock(mu_);
    info_.state = BridgeSessionState::Ended;
    info_.end_reason = std::move(reason);
    return info_;
}

std::string BridgeSession::id() const {
    std::lock_guard lock(mu_);
    return id_;
}

BridgeSessionInfo BridgeSession::info() const {
    std::lock_guard lock(mu_);
    return info_;
}

}  // namespace velta::bridge

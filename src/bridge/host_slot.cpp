/*
 * Guards the handle of the current host and turns user commands into control messages for its
 * loop. Nothing here waits for the loop to act on them.
 */
#include "bridge/host_slot.h"

namespace velta::bridge {

void BridgeHostSlot::install(BridgeHostHandle host) {
    std::lock_guard lock(mu_);
    host_ = std::move(host);
}

bool BridgeHostSlot::occupied() const {
    std::lock_guard lock(mu_);
    return host_.has_value();
}

std::optional<BridgeSessionInfo> BridgeHostSlot::snapshot() const {
    std::lock_guard lock(mu_);
    if (!host_) return std::nullopt;
    return host_->session->info();
}

void BridgeHostSlot::send_control(HostControl message) const {
    std::lock_guard lock(mu_);
    if (host_) (void)host_->control.send(std::move(message));
}

void BridgeHostSlot::accept(bool read_only) const {
    std::lock_guard lock(mu_);
    if (!host_) return;
    std::string session_id;
    {
        // State and id are read under one session lock, so the id sent belongs to the session seen
        // verifying.
        std::lock_guard session_lock(host_->session->lock());
        if (host_->session->info_locked().state != BridgeSessionState::Verifying) return;
        session_id = host_->session->id_locked();
    }
    (void)host_->control.send(HostAccept{std::move(session_id), read_only});
}

void BridgeHostSlot::clear_session() {
    // Declared before the lock, so it is destroyed after the unlock: closing the channel with its
    // last sender then happens outside the slot lock.
    std::optional<BridgeHostHandle> released;
    std::lock_guard lock(mu_);
    if (!host_) return;
    {
        std::lock_guard session_lock(host_->session->lock());
        if (host_->session->info_locked().state != BridgeSessionState::Ended)
            (void)host_->control.send(HostEnd{std::string(kRevokedReason)});
    }
    released = std::move(host_);
    // A moved-from optional still holds a value; without the reset the slot would count as
    // occupied.
    host_.reset();
}

void BridgeHostSlot::replace_running() {
    std::optional<BridgeHostHandle> released;
    std::lock_guard lock(mu_);
    if (!host_) return;
    (void)host_->control.send(HostEnd{std::string(kReplacedReason)});
    released = std::move(host_);
    host_.reset();
}

}  // namespace velta::bridge

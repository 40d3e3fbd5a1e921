#pragma once
// The bridge host slot of the application state: the running host's session
// and the sender of its control channel, filled when a host session connects
// and emptied by bridge_host_clear. The slot lock is always taken before the
// session lock.

#include <memory>
#include <mutex>
#include <optional>

#include "bridge/host_control.h"
#include "bridge/host_session.h"

namespace velta::bridge {

struct BridgeHostHandle {
    std::shared_ptr<BridgeSession> session;
    ControlSender control;
};

class BridgeHostSlot {
public:
    // A connected host replaces the slot's previous one.
    void install(BridgeHostHandle host);
    bool occupied() const;

    // A copy of the session record; none without a host.
    std::optional<BridgeSessionInfo> snapshot() const;
    // Queues for the running host; dropped without a word when there is none
    // or its channel is closed.
    void send_control(HostControl message) const;
    // Accepts the session the user is asked about now, by its id. Nothing is
    // queued when no session waits for an answer, so no acceptance is left
    // behind for a session that comes later.
    void accept(bool read_only) const;
    // Ends a session not yet ended ("revoked"), then empties the slot.
    void clear_session();
    // Before a new host joins: the previous one, if any, is sent its end
    // ("replaced") and leaves the slot, even when the new join then fails.
    void replace_running();

private:
    mutable std::mutex mu_;
    std::optional<BridgeHostHandle> host_;
};

}  // namespace velta::bridge

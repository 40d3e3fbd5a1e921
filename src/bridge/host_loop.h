#pragma once
// The task of one bridge session, from the joined channel to its end: the
// pairing and its code, the user's answer, the encrypted calls (each in a
// task of its own, answered in the order they finish), the idle limit after
// acceptance, and resuming a lost relay connection while the user's
// revoke or refusal is still honoured at once.
//
// The loop waits on four sources (relay, replies, controls, idle deadline)
// and, when several are ready, takes one at random, so none starves another.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/bridge_error.h"
#include "bridge/host_control.h"
#include "bridge/host_session.h"
#include "bridge/message_cache.h"
#include "bridge/relay_client.h"
#include "bridge/relay_socket.h"
#include "core/async.h"
#include "json/value.h"

namespace velta::bridge {

inline constexpr std::chrono::seconds kIdleLimit{900};

struct BridgeHostServices {
    // Runs one call's method; called on the call's own task.
    std::function<Task<BridgeResult<json::Value>>(std::string method, json::Value params, bool read_only,
                                                  std::shared_ptr<BridgeMessageCache> cache)>
        dispatch;
    // The accounts the bridge never serves, as the accept message lists them.
    // Awaited on a task of its own: it waits for the store.
    std::function<Task<json::Value>()> excluded_accounts;
    // "bridge:host" with the record as it now stands.
    std::function<void(const BridgeSessionInfo&)> emit;
    // Where call tasks run (each on a strand of its own).
    Executor calls;
};

struct BridgeHostInputs {
    std::unique_ptr<RelaySocket> socket;  // joined to the channel
    RelayLink link;                       // for resuming; its clock runs the session's limits
    std::string channel;
    std::optional<std::string> expected_fingerprint;  // none when started from a code
    std::string resume_secret;
    std::shared_ptr<BridgeSession> session;
    std::shared_ptr<ControlChannel> control;
    BridgeHostServices services;
};

// Ends with the record "ended" and its reason; never fails.
Task<void> bridge_host_session(BridgeHostInputs inputs);

}  // namespace velta::bridge

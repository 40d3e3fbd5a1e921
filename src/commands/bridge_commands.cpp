/*
 * Connects the page's commands to the bridge host through the slot kept in AppState. Each command
 * looks the slot up afresh, acts on it if there is one, and answers before it returns.
 */
#include "commands/bridge_commands.h"

#include "app/app_state.h"
#include "bridge/host_slot.h"
#include "commands/args.h"
#include "commands/responses.h"

namespace velta::commands {

namespace {
// Before setup there is no slot, hence no host.
bridge::BridgeHostSlot* host_slot(app::AppHandle& app) {
    app::AppState* state = app.state();
    return state ? &state->bridge_host() : nullptr;
}
}  // namespace

// Without a slot, info stays empty and that empty optional is the answer.
void bridge_host_info(app::AppHandle& app, platform::Invocation& call) {
    std::optional<bridge::BridgeSessionInfo> info;
    if (auto* slot = host_slot(app)) info = slot->snapshot();
    answer_value(call.resolver, info);
}

// The argument is read before the slot is looked up, so a bad "readOnly" is answered as an error
// even when there is no host.
void bridge_host_accept(app::AppHandle& app, platform::Invocation& call) {
    auto read_only = read_arg_or_answer<bool>(call, "readOnly");
    if (!read_only) return;
    // The test above is for presence: a "readOnly" of false still gets here and is passed on as
    // false.
    if (auto* slot = host_slot(app)) slot->accept(*read_only);
    answer_null(call.resolver);
}

void bridge_host_refuse(app::AppHandle& app, platform::Invocation& call) {
    if (auto* slot = host_slot(app)) slot->send_control(bridge::HostRefuse{});
    answer_null(call.resolver);
}

// Ends the session with the fixed revoked reason, where refusing sends HostRefuse, which carries
// none.
void bridge_host_revoke(app::AppHandle& app, platform::Invocation& call) {
    if (auto* slot = host_slot(app)) slot->send_control(bridge::HostEnd{std::string(bridge::kRevokedReason)});
    answer_null(call.resolver);
}

// Acts on the slot itself instead of sending the host a control message.
void bridge_host_clear(app::AppHandle& app, platform::Invocation& call) {
    if (auto* slot = host_slot(app)) slot->clear_session();
    answer_null(call.resolver);
}

}  // namespace velta::commands

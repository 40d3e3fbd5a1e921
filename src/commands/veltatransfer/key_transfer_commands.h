#pragma once
// Moving a transfer identity to another device of the account: the
// receiving device starts a pairing and shows its code, the sending device
// lists the waiting pairings with their codes and seals the chosen identity
// to the one whose code the user typed from the receiving screen; the
// receiving device polls until it arrives.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

Task<void> start_key_transfer(app::AppHandle& app, platform::Invocation& call);
Task<void> list_pending_transfers(app::AppHandle& app, platform::Invocation& call);
Task<void> send_key_transfer(app::AppHandle& app, platform::Invocation& call);
// The receiving end: null until the envelope is there, then the received
// identity stored (only when the account knows its key) and its view.
Task<void> poll_key_transfer(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands

#pragma once
// The commands that make the directory mail a verification code (sign-up,
// a new code, an added address) and the typed code's submission. When a
// code was mailed to an address one of the user's IMAP accounts receives,
// the automatic verification is armed and the answer says so.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

Task<void> directory_signup(app::AppHandle& app, platform::Invocation& call);
Task<void> directory_verify(app::AppHandle& app, platform::Invocation& call);
Task<void> directory_resend_code(app::AppHandle& app, platform::Invocation& call);
Task<void> directory_add_address(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands

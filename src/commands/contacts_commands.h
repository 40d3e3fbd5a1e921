#pragma once
// The address book for the front end: listing, searching (also in the
// shareable view), hiding one address, recomputing from the mail, and the
// phone import that only the Android app does.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

// No arguments: every visible contact, best ranked first.
Task<void> contacts_all(app::AppHandle& app, platform::Invocation& call);
// {q, limit?}: at most limit (8 when absent, never more than 50).
Task<void> contacts_search(app::AppHandle& app, platform::Invocation& call);
Task<void> contacts_search_shareable(app::AppHandle& app, platform::Invocation& call);
// {email}: null.
Task<void> contacts_hide(app::AppHandle& app, platform::Invocation& call);
// No arguments: the number of contacts after the recompute.
Task<void> contacts_refresh(app::AppHandle& app, platform::Invocation& call);
// Always refused, even before start-up ends.
Task<void> contacts_import_phone(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands

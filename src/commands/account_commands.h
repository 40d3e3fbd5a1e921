#pragma once
// The account commands of the front end: list, save (password or OAuth),
// reconnect, rename, POP3 options, delete, and server discovery. An
// account's row and secrets are written by their owner (src/accounts/);
// the commands hold the account's change lock around it, so a save and a
// deletion of one account run one after the other, and start or stop its
// watcher. Credential-store and database work runs on the blocking pool.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

// No arguments; once the database is open, the stored accounts, oldest first.
Task<void> get_accounts(app::AppHandle& app, platform::Invocation& call);
// {req: SaveAccountRequest} -> the stored Account.
Task<void> save_account(app::AppHandle& app, platform::Invocation& call);
// {account, flowId} -> the stored Account.
Task<void> save_oauth_account(app::AppHandle& app, platform::Invocation& call);
// {accountId, flowId, email} -> null.
Task<void> reconnect_oauth_account(app::AppHandle& app, platform::Invocation& call);
// {accountId, name} -> the updated Account.
Task<void> set_display_name(app::AppHandle& app, platform::Invocation& call);
// {accountId, options: Pop3Options} -> the updated Account.
Task<void> set_pop3_options(app::AppHandle& app, platform::Invocation& call);
// {id} -> null.
Task<void> delete_account(app::AppHandle& app, platform::Invocation& call);
// {input, exhaustive?} -> DiscoveryResult; never fails.
Task<void> discover_server(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands

#pragma once
// The mailing-list commands of the front end: lists, subscriber pages,
// adding, unsubscribing, erasing, importing and exporting subscribers, and
// the sending-domain check. Each makes one call to the lists service.

#include <memory>
#include <optional>

#include "core/async.h"
#include "lists/lists_client.h"
#include "platform/shell/invocation.h"
#include "records/account.h"

namespace velta::app {
class AppHandle;
class AppState;
}  // namespace velta::app

namespace velta::commands {

// The lists client's context of the running application.
lists::ListsContext lists_context(const app::AppHandle& app, app::AppState& state);
// After the start-up gate, on the blocking pool.
Task<Result<lists::ListsEndpoint>> lists_endpoint(const app::AppHandle& app, app::AppState& state);
// The stored account; a missing one is the database's no-rows error.
Task<Result<Account>> lists_account(const app::AppHandle& app, app::AppState& state, std::string account_id);

Task<void> lists_all(app::AppHandle& app, platform::Invocation& call);
Task<void> list_subscribers(app::AppHandle& app, platform::Invocation& call);
Task<void> subscriber_add(app::AppHandle& app, platform::Invocation& call);
Task<void> subscriber_unsubscribe(app::AppHandle& app, platform::Invocation& call);
Task<void> subscriber_erase(app::AppHandle& app, platform::Invocation& call);
Task<void> list_import(app::AppHandle& app, platform::Invocation& call);
Task<void> list_export_csv(app::AppHandle& app, platform::Invocation& call);
Task<void> newsletter_domain_check(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands

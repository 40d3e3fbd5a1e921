/*
 * Loads the remote images of a displayed mail, through the mail service's proxy or directly, and
 * answers once the cache has been trimmed. The handler waits for the database, decides on a
 * blocking thread whether the account may use the service, builds the guarded fetcher, and hands
 * both routes to api::cache_remote_images. Database queries run through run_blocking_job, which
 * keeps them off the coroutine's own thread.
 */
#include "commands/remote_images_commands.h"

#include <limits>

#include "api/google_account.h"
#include "api/remote_images.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/mail_api_access.h"
#include "commands/responses.h"
#include "commands/token_refill_start.h"
#include "storage/blocking_job.h"
#include "storage/db/image_cache.h"
#include "core/credential_store.h"

namespace velta::commands {

Task<void> cache_remote_images(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto urls = read_arg_or_answer<std::vector<std::string>>(call, "urls");
    if (!urls) co_return;
    auto max_mb = read_arg_or_answer<std::uint64_t>(call, "maxMb");
    if (!max_mb) co_return;
    auto force_direct = read_arg_or_answer<bool>(call, "forceDirect");
    if (!force_direct) co_return;
    auto wait = state->startup()->wait_for_database_async();
    auto db = co_await std::move(wait);
    if (!db.ok()) {
        answer_error(call.resolver, db.error());
        co_return;
    }
    // Nothing of a Google account's mail goes to the service, nor of one that cannot be read.
    auto decide = [handle = *db, store = state->credentials(),
                   id = *account_id]() -> Result<std::optional<api::ApiAccess>> {
        // An empty optional is a success that means "no service for this account"; the load then
        // goes on with the direct fetcher.
        if (api::is_google_account(*handle, id)) return std::optional<api::ApiAccess>{};
        if (!store) return no_credential_store();
        VELTA_ASSIGN_OR_RETURN(auto access, mail_api_access(*handle, *store));
        return std::optional<api::ApiAccess>(std::move(access));
    };
    auto deciding = storage::run_blocking_job(app.blocking(), std::move(decide));
    auto access = co_await std::move(deciding);
    if (!access.ok()) {
        answer_error(call.resolver, access.error());
        co_return;
    }
    // The proxy needs three things at once: access was granted, the caller did not force the
    // direct route, and a bearer is present. With forceDirect true, a valid bearer changes
    // nothing.
    const bool proxy = access->has_value() && !*force_direct && (*access)->bearer.has_value();
    if (!state->http()) {
        answer_error(call.resolver, api::image_client_error("no HTTP environment"));
        co_return;
    }
    auto built = api::build_image_fetcher(*state->http(), state->remote_image_source());
    if (auto* e = std::get_if<AppError>(&built)) {
        answer_error(call.resolver, *e);
        co_return;
    }
    // Refers into built, so built must stay alive and unchanged until the images are loaded.
    const net::Fetcher& fetcher = std::get<net::Fetcher>(built);
    api::RemoteImagesCall images{*db, app.blocking(), state->svg_renders(), fetcher, app.clock(), std::nullopt,
                                 std::nullopt};
    if (proxy) {
        // This empties the access held above. Later steps therefore test the proxy flag, computed
        // beforehand, and not the access itself.
        images.proxy = std::move(**access);
        images.proxy_client.emplace(api::api_http_client_long(*state->http(), api::kProxyImageMaxBytes));
    }
    auto loading = api::cache_remote_images(images, std::move(*urls));
    RemoteImagesResult result = co_await std::move(loading);
    if (proxy) schedule_token_refill(app, *db, kImagesRefillLeast, kImagesRefillGreatest);
    // A budget beyond the signed range keeps everything.
    const std::int64_t mib = *max_mb > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : static_cast<std::int64_t>(*max_mb);
    auto trim = [handle = *db, budget = storage::image_budget_bytes(mib)]() {
        return storage::db_trim_image_cache(*handle, budget);
    };
    // Trimming follows the load so that newly cached images count against the budget. Its result
    // is dropped: a failed trim does not cost the user the images already loaded.
    auto trimming = storage::run_blocking_job(app.blocking(), std::move(trim));
    (void)co_await std::move(trimming);
    answer_value(call.resolver, result);
}

}  // namespace velta::commands

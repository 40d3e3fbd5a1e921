/*
 * Each command packs the credential store and its decoded arguments into a closure that
 * answer_with_database runs on the database and answers from. The base URL is kept in the database
 * and the key in the credential store, so a change may touch both, one after the other.
 */
#include "commands/api_settings_commands.h"

#include "api/api_settings.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/credential_store.h"
#include "core/unicode_trim.h"
#include "records/mail_api.h"

namespace velta::commands {

Task<void> get_api_settings(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    answer_with_database(app, *state, std::move(call.resolver),
                         [store = state->credentials()](storage::Db& db) -> Result<ApiSettings> {
                             if (!store) return no_credential_store();
                             VELTA_ASSIGN_OR_RETURN(api::ApiConfig config, api::load_api_settings(db, *store));
                             return ApiSettings{config.base_url, api::default_api_base_url(), config.api_key.has_value()};
                         });
    co_return;
}

Task<void> set_api_settings(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    // The outer optional tells whether the read worked, the inner one whether a value was sent:
    // for `{}` the outer is set, the inner is empty and the command goes on.
    auto base_url = read_arg_or_answer<std::optional<std::string>>(call, "baseUrl");
    if (!base_url) co_return;
    auto api_key = read_arg_or_answer<std::optional<std::string>>(call, "apiKey");
    if (!api_key) co_return;
    auto work = [store = state->credentials(), base_url = std::move(*base_url),
                 api_key = std::move(*api_key)](storage::Db& db) -> Result<Unit> {
        // The base URL comes first, so that an error returns before the key is touched.
        VELTA_TRY(api::save_api_base_url(db, base_url));
        // Returning before the store check lets the base URL be changed even where there is no
        // credential store.
        if (!api_key) return Unit{};
        if (!store) return no_credential_store();
        const std::string_view key = trim_unicode_whitespace(*api_key);
        // A key of white space alone trims to nothing and counts as a deletion; any other is
        // stored trimmed.
        if (key.empty()) {
            VELTA_TRY(remove_secrets(*store, {kMailApiKeyUser}));
        } else {
            VELTA_TRY(write_secret(*store, kMailApiKeyUser, key));
        }
        return Unit{};
    };
    answer_with_database(app, *state, std::move(call.resolver), std::move(work));
    co_return;
}

}  // namespace velta::commands

/*
 * Both commands open a directory command first and work on the database, context and configuration
 * it yields; if it yields nothing, they end without a further answer. Enabling takes the password
 * during that opening, checks the transport, builds the backup and uploads it, stopping at the
 * first step that fails. The status query combines two separate findings: whether the sync keys
 * can be derived on this device, and whether the service returns a stored backup.
 */
#include "commands/sync/key_backup_commands.h"

#include <openssl/crypto.h>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "commands/veltatransfer/directory_call.h"
#include "core/ui_language.h"
#include "http/url.h"
#include "records/sync.h"
#include "sync/run/key_backup.h"
#include "sync/run/sync_keys.h"
#include "veltatransfer/directory/key_backup.h"

namespace velta::commands {

namespace {

// The typed password, overwritten when the command is done with it.
struct TypedPassword {
    std::string text;
    ~TypedPassword() {
        if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    }
};

// The upload carries the account password: only over TLS, or to this machine.
bool private_transport(const std::string& api_base) {
    // A base that does not parse is refused like any scheme other than http and https; plain http
    // passes only when the host is a loopback one.
    auto url = http::parse_url(api_base);
    return url && (url->scheme == "https" || (url->scheme == "http" && http::is_loopback_host(url->host)));
}

}  // namespace

Task<void> key_backup_enable(app::AppHandle& app, platform::Invocation& call) {
    // Held where it is wiped from the start, also when the opening fails.
    TypedPassword typed;
    // The callback writes into typed by reference, which holds because the opening is awaited in
    // this same coroutine, so typed outlives it. Returning false for an unreadable argument leaves
    // opened empty.
    auto opening = open_directory_command(app, call, {.then = [&] {
                                              auto password = read_arg_or_answer<std::string>(call, "password");
                                              if (password) typed.text = std::move(*password);
                                              return password.has_value();
                                          }});
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    const DirectoryCall& dir = opened->dir;
    if (!private_transport(dir.config.api_base_url()))
        co_return answer_error(call.resolver, AppError::invalid(std::string(localized(
                                                  "le mot de passe n'est envoyé qu'en connexion chiffrée",
                                                  "the password is only sent over an encrypted connection",
                                                  "Das Passwort wird nur über eine verschlüsselte Verbindung gesendet"))));
    auto building = sync::build_key_backup(dir.db, app.blocking(), dir.ctx, dir.config, typed.text);
    auto backup = co_await std::move(building);
    if (!backup.ok()) co_return answer_error(call.resolver, backup.error());
    // A successful build can still hold no backup; that case is answered as the key not being on
    // this device, and nothing is uploaded.
    if (!*backup) co_return answer_error(call.resolver, sync::key_not_on_device_error());
    auto upload = veltatransfer::directory_put_key_backup(dir.ctx, dir.config, typed.text, **backup);
    auto sent = co_await std::move(upload);
    if (!sent.ok()) co_return answer_error(call.resolver, sent.failure().error());
    answer_null(call.resolver);
}

Task<void> key_backup_status(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    const DirectoryCall& dir = opened->dir;
    KeyBackupStatus status;
    // Without a session there is nothing to ask the service, so the status goes out as
    // constructed, before any derivation or fetch.
    if (!dir.config.session_token) co_return answer(call.resolver, Result<KeyBackupStatus>(status));
    auto deriving = sync::derive_account_sync_keys(dir.db, app.blocking(), dir.ctx, dir.config);
    auto keys = co_await std::move(deriving);
    // A failed derivation and an unavailable result both count as the key not being here, and the
    // command goes on. A failed fetch below does end it with an error, since saved would otherwise
    // be a guess.
    status.key_here = keys.ok() && std::holds_alternative<sync::SyncKeys>(*keys);
    auto fetching = veltatransfer::directory_get_key_backup(dir.ctx, dir.config);
    auto stored = co_await std::move(fetching);
    if (!stored.ok()) co_return answer_error(call.resolver, stored.failure().error());
    status.saved = stored->has_value();
    answer(call.resolver, Result<KeyBackupStatus>(status));
}

}  // namespace velta::commands

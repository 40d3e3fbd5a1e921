/*
 * Imports the Autocrypt key of a cached message found by account, folder and uid. The command
 * reads the arguments; a database task then loads the account and the mail, filters the
 * authentication results and hands the decoded key and the sender to the import. An unknown
 * account or message is an error, whereas a mail without a key or a sender is an ordinary result
 * with the status Refused.
 */
#include "commands/autocrypt_commands.h"

#include <cstdint>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "mail/security/autocrypt_import.h"
#include "mail/security/b64_lenient.h"
#include "message/own_provider_auth_results.h"
#include "storage/db/accounts.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/sqlite.h"

namespace velta::commands {

namespace {

struct ImportRequest {
    std::string account_id;
    std::string folder;
    std::uint32_t uid = 0;
    std::optional<std::string> replace;
};

Result<AutocryptImportResult> import_from_cached_mail(storage::Db& db, const ImportRequest& req) {
    VELTA_ASSIGN_OR_RETURN(auto account, storage::db_get_account(db, req.account_id));
    if (!account) return storage::Connection::no_rows_error();
    VELTA_ASSIGN_OR_RETURN(auto mail, storage::db_get_cached_email(db, req.account_id, req.folder, req.uid));
    if (!mail) return AppError::not_found("message");

    // Points into `mail`, which must therefore outlive every use of `key`. Both the security part
    // and the key inside it may be absent.
    const AutocryptKey* key = mail->security && mail->security->autocrypt ? &*mail->security->autocrypt : nullptr;
    // A missing key and a missing From address give the same reason, Malformed.
    if (!key || !mail->from) {
        AutocryptImportResult refused;
        refused.status = AutocryptImportResult::Status::Refused;
        refused.reason = AutocryptRefusal::Malformed;
        return refused;
    }
    // Results another server wrote prove nothing about the sender.
    const auto trusted = search::keep_auth_results_from_own_provider(mail->meta.auth, account->imap_host);
    const auto key_data = mail::b64_decode_lenient(key->keydata);
    return mail::autocrypt_import_blocking(key_data, key->addr, mail->from->addr, trusted, req.replace);
}

}  // namespace

Task<void> import_autocrypt_key(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    // The arguments are read one by one, and the first that cannot be read answers the call and
    // ends the command, so there is never more than one error.
    ImportRequest req;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto folder = read_arg_or_answer<std::string>(call, "folder");
    if (!folder) co_return;
    auto uid = read_arg_or_answer<std::uint32_t>(call, "uid");
    if (!uid) co_return;
    // An absent or null `replace` passes this check and leaves the inner optional empty; only an
    // unreadable one stops here.
    auto replace = read_arg_or_answer<std::optional<std::string>>(call, "replace");
    if (!replace) co_return;
    req.account_id = std::move(*account_id);
    req.folder = std::move(*folder);
    req.uid = *uid;
    req.replace = std::move(*replace);
    // The task is awaited, not detached, so this coroutine ends only after it. The closure owns
    // the request and does not point into the call.
    auto task = detail::database_task(
        state->startup(), app.blocking(), std::move(call.resolver),
        [req = std::move(req)](storage::Db& db) { return import_from_cached_mail(db, req); });
    co_await std::move(task);
}

}  // namespace velta::commands

/*
 * Keeps a persistent mark for an unfinished reset and sends the request that empties the service's
 * store. The order matters: set the mark before sending, and call finish_sync_reset only after the
 * request has succeeded, so an interruption in between leaves the mark set for another attempt.
 * The request itself never touches the database.
 */
#include "sync_service/sync_reset.h"

#include "storage/db/settings.h"
#include "veltatransfer/directory/directory_read.h"
#include "veltatransfer/directory/directory_texts.h"

namespace velta::sync {

Result<> mark_sync_reset_pending(storage::Db& db) {
    VELTA_TRY(storage::db_set_setting(db, kSyncResetPendingSetting, "1"));
    return ok();
}

// Only a stored "1" counts as pending; a missing setting, another value or a failed read gives
// false.
bool sync_reset_is_pending(storage::Db& db) {
    auto stored = storage::db_get_setting(db, kSyncResetPendingSetting);
    return stored.ok() && stored.value() && *stored.value() == "1";
}

Result<> finish_sync_reset(storage::Db& db) {
    return storage::db_set_settings(db, {{"sync_state", ""}, {std::string(kSyncResetPendingSetting), ""}});
}

// Both parameters are taken by value, so the coroutine frame keeps them alive while the send is
// suspended.
Task<veltatransfer::DirectoryResult<Unit>> sync_reset_request(veltatransfer::DirectoryContext ctx,
                                                              veltatransfer::DirectoryConfig config) {
    const http::Client client = veltatransfer::directory_http_client(ctx);
    auto request = veltatransfer::directory_request("DELETE", config.api_base_url() + "/v1/sync", config.session_token);
    // Without a session token nothing is sent.
    if (!config.session_token) co_return veltatransfer::directory_failure(veltatransfer::not_signed_in_text());
    auto sent = co_await veltatransfer::directory_send(ctx, client, std::move(request));
    // Two kinds of failure are kept apart: no reply at all, and a reply whose status is not a
    // success.
    if (!sent.ok()) co_return std::move(sent).failure();
    if (!veltatransfer::is_success(sent->status)) co_return veltatransfer::directory_error_failure(*sent);
    co_return Unit{};
}

}  // namespace velta::sync

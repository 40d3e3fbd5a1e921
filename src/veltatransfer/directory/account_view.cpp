/*
 * Fetches the account from two services and merges the answers into one AccountView. The API base
 * is asked first with the session token, then the directory with an identity token; a failure at
 * either step ends the call, so no partial view is returned. The directory's object is the base of
 * the merge and gains the account identifier before it is decoded.
 */
#include "veltatransfer/directory/account_view.h"

#include "json/error.h"
#include "veltatransfer/directory/directory_read.h"
#include "veltatransfer/directory/identity_token.h"

namespace velta::veltatransfer {

Task<DirectoryResult<AccountView>> directory_fetch_account(DirectoryContext ctx, DirectoryConfig config) {
    json::Value account;
    {
        const http::Client client = directory_http_client(ctx);
        auto request = directory_request("GET", config.api_base_url() + "/v1/account/me", config.session_token);
        // Tested before sending, so a signed-out caller causes no traffic.
        if (!config.session_token) co_return directory_failure(not_signed_in_text());
        auto sent = co_await directory_send(ctx, client, std::move(request));
        if (!sent.ok()) co_return std::move(sent).failure();
        auto read = directory_read_json<json::Value>(*sent);
        if (!read.ok()) co_return std::move(read).failure();
        account = std::move(read).value();
    }
    const http::Client client = directory_http_client(ctx);
    auto token = co_await directory_identity_token(ctx, config);
    if (!token.ok()) co_return std::move(token).failure();
    auto request = directory_request("GET", config.directory_base_url() + "/v1/account/me", *token);
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    auto read = directory_read_json<json::Value>(*sent);
    if (!read.ok()) co_return std::move(read).failure();
    json::Value view = std::move(read).value();

    // A null answer becomes an empty object, so the identifier can still be added; other
    // non-objects are refused.
    if (view.is_null()) view = json::Object{};
    if (!view.is_object())
        co_return directory_failure(
            unreadable_account_text(json::msg::invalid_type(json::found::of(view), "struct AccountView")));
    const json::Value* id = account.find("accountId");
    // Replaces any "accountId" the directory sent; a missing one becomes an explicit null.
    view.as_object().insert_or_assign("accountId", id ? *id : json::Value());
    auto decoded = json::from_value<AccountView>(std::move(view));
    if (!decoded.ok()) co_return directory_failure(unreadable_account_text(decoded.error().inner()));
    co_return std::move(decoded).value();
}

}  // namespace velta::veltatransfer

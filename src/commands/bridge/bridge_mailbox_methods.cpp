/*
 * Serves accounts, folders, mail pages and conversations to the bridge as JSON. Apart from the
 * account list, each method resolves the account first and then checks its other parameters, and
 * the first failure ends the call with what the helper left in `err`. Folders and mail pages are
 * fetched fresh, with a stored copy as the fallback, while conversations are read straight from
 * the database.
 */
#include "commands/bridge/method_bodies.h"

#include "commands/conversation_commands.h"
#include "commands/email_folder_commands.h"
#include "commands/email_page_commands.h"
#include "json/convert.h"
#include "storage/db/accounts.h"
#include "storage/db/thread_queries.h"

namespace velta::commands::bridge_methods {

namespace {

// An empty vector becomes an empty array, not null, so the reader can loop over the answer without
// a check.
template <class T>
json::Value bm_list_value(const std::vector<T>& items) {
    json::Array out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(json::to_value(item));
    return json::Value(std::move(out));
}

}  // namespace

// Optional fields are sent as null instead of being left out, so the same five keys are present
// for every account.
json::Value bridge_account_item(const Account& a) {
    json::Object item;
    item.insert_or_assign("color", a.color ? json::Value(*a.color) : json::Value(nullptr));
    item.insert_or_assign("displayName", a.display_name ? json::Value(*a.display_name) : json::Value(nullptr));
    item.insert_or_assign("email", a.email);
    item.insert_or_assign("excluded", bridge_account_excluded(a));
    item.insert_or_assign("id", a.id);
    return json::Value(std::move(item));
}

// Excluded accounts stay in this list and are marked by `excluded`; `bridge_search`, by contrast,
// drops their hits.
Task<BridgeReply> bridge_accounts(MethodCall call) {
    auto listing = on_database(call.env, [](storage::Db& db) { return storage::db_list_accounts(db); });
    auto accounts = co_await std::move(listing);
    if (!accounts) co_return bridge_failed(accounts.error());
    json::Array out;
    for (const auto& a : *accounts) out.push_back(bridge_account_item(a));
    co_return json::Value(std::move(out));
}

Task<BridgeReply> bridge_folders(MethodCall call) {
    BridgeError err;
    auto resolving = bridge_account_for_call(call.env, call.params, err);
    auto account = co_await std::move(resolving);
    if (!account) co_return err;
    auto fetching = fetch_folders_body(call.env, account->id);
    auto fresh = co_await std::move(fetching);
    if (fresh) co_return bm_list_value(*fresh);
    // The server could not be asked: the list stored last time, when there is one.
    auto reading = cached_folders_body(call.env, account->id);
    auto stored = co_await std::move(reading);
    // `stored` says whether the read worked and `*stored` whether it found a list, so both are
    // needed before the double dereference. A stored list that is empty still counts and is sent.
    if (stored && *stored) co_return bm_list_value(**stored);
    // The reply carries the error of the fresh fetch, even when the stored read failed too.
    co_return bridge_failed(fresh.error());
}

Task<BridgeReply> bridge_emails(MethodCall call) {
    BridgeError err;
    auto resolving = bridge_account_for_call(call.env, call.params, err);
    auto account = co_await std::move(resolving);
    if (!account) co_return err;
    auto folder = bridge_param_folder(call.params, "folder", err);
    if (!folder) co_return err;
    auto page = bridge_param_u32(call.params, "page", 0u, err);
    if (!page) co_return err;
    auto fetching = fetch_emails_body(call.env, account->id, *folder, *page);
    auto fresh = co_await std::move(fetching);
    if (fresh) co_return bm_list_value(*fresh);
    // Only page 0 has a stored fallback. When fetching page 3 fails, the call fails with that
    // error instead of showing page 0 under the wrong number.
    if (*page != 0) co_return bridge_failed(fresh.error());
    auto reading = cached_emails_body(call.env, account->id, *folder, 0u);
    auto cached = co_await std::move(reading);
    // Any successful read is the answer here, even an empty list.
    if (cached) co_return bm_list_value(*cached);
    co_return bridge_failed(fresh.error());
}

Task<BridgeReply> bridge_thread(MethodCall call) {
    BridgeError err;
    auto resolving = bridge_account_for_call(call.env, call.params, err);
    auto account = co_await std::move(resolving);
    if (!account) co_return err;
    auto thread = bridge_param_thread_id(call.params, err);
    if (!thread) co_return err;
    // The lambda holds its own copies of the account id and thread id, so it does not depend on
    // this coroutine's locals. No limit is passed; `bridge_thread_page` is the method that takes
    // one.
    auto reading = on_database(call.env, [id = account->id, thread = *thread](storage::Db& db) {
        return storage::db_list_thread_messages(db, id, thread);
    });
    auto messages = co_await std::move(reading);
    if (!messages) co_return bridge_failed(messages.error());
    co_return bm_list_value(*messages);
}

Task<BridgeReply> bridge_thread_page(MethodCall call) {
    BridgeError err;
    auto resolving = bridge_account_for_call(call.env, call.params, err);
    auto account = co_await std::move(resolving);
    if (!account) co_return err;
    auto thread = bridge_param_thread_id(call.params, err);
    if (!thread) co_return err;
    // Stays empty when the parameter is absent or null, and the page body then gets no position to
    // start from. When given, it must be an object, and both its folder and its uid have to pass
    // their checks.
    std::optional<Copy> before;
    if (const json::Value* b = bridge_member(call.params, "before"); b && !b->is_null()) {
        if (!b->is_object()) co_return bridge_invalid_params("before");
        auto folder = bridge_param_str(*b, "folder", 1000, err);
        if (!folder) co_return err;
        auto uid = bridge_param_u32(*b, "uid", std::nullopt, err);
        if (!uid) co_return err;
        before = Copy{std::move(*folder), *uid, {}};
    }
    auto limit = bridge_param_u32(call.params, "limit", kDefaultThreadPage, err);
    if (!limit) co_return err;
    auto reading = on_database(call.env, [id = account->id, thread = *thread, before, limit = *limit](storage::Db& db) {
        return thread_page_body(db, id, thread, before, limit);
    });
    auto page = co_await std::move(reading);
    if (!page) co_return bridge_failed(page.error());
    co_return json::to_value(*page);
}

}  // namespace velta::commands::bridge_methods

/*
 * Answers four lookups for the bridge: mail search, contacts, unread conversation counts and read
 * receipts. Each coroutine checks its parameters, awaits its queries through `on_database` or a
 * shared command body, and turns the rows into JSON. A parameter helper that comes back empty has
 * put the reason in `err`, which then becomes the reply; a failed query is answered through
 * `bridge_failed`. Nothing is kept between calls.
 */
#include <algorithm>
#include <set>

#include "commands/bridge/method_bodies.h"
#include "commands/email_lookup_commands.h"
#include "json/convert.h"
#include "storage/db/accounts.h"
#include "storage/db/contacts.h"
#include "storage/db/receipts.h"
#include "storage/db/thread_queries.h"

namespace velta::commands::bridge_methods {

namespace {

// A limit above the maximum is cut down, not refused: a search asking for 1000 runs with 200, and
// a contact lookup asking for 1000 runs with 20.
constexpr std::uint32_t kSearchDefault = 50;
constexpr std::uint32_t kSearchMax = 200;
constexpr std::uint32_t kContactsDefault = 8;
constexpr std::uint32_t kContactsMax = 20;

}  // namespace

Task<BridgeReply> bridge_search(MethodCall call) {
    BridgeError err;
    auto query = bridge_param_str(call.params, "query", 500, err);
    if (!query) co_return err;
    SearchRequest req;
    req.query = std::move(*query);
    // Absent or null leaves `req.account_id` unset, so the request names no single account. Any
    // other value has to resolve to an account or the call ends here.
    if (const json::Value* a = bridge_member(call.params, "accountId"); a && !a->is_null()) {
        auto resolving = bridge_account_for_call(call.env, call.params, err);
        auto account = co_await std::move(resolving);
        if (!account) co_return err;
        req.account_id = account->id;
    }
    auto limit = bridge_param_u32(call.params, "limit", kSearchDefault, err);
    if (!limit) co_return err;
    req.limit = std::min(*limit, kSearchMax);
    // A folder that is not a string is ignored, not refused.
    if (const json::Value* f = bridge_member(call.params, "folder"); f && f->is_string()) req.folder = f->as_string();

    auto listing = on_database(call.env, [](storage::Db& db) { return storage::db_list_accounts(db); });
    auto accounts = co_await std::move(listing);
    if (!accounts) co_return bridge_failed(accounts.error());
    // The request does not mention excluded accounts, so hits are checked against this set
    // afterwards. The limit was already handed to the search, so the answer can be shorter than
    // asked for: 50 hits with 5 from excluded accounts leave 45.
    std::set<std::string> allowed;
    for (const auto& a : *accounts)
        if (!bridge_account_excluded(a)) allowed.insert(a.id);

    auto searching = search_emails_body(call.env, std::move(req));
    auto hits = co_await std::move(searching);
    if (!hits) co_return bridge_failed(hits.error());
    json::Array out;
    for (const auto& hit : *hits) {
        if (!allowed.contains(hit.account_id)) continue;
        json::Value item = json::to_value(hit.summary);
        auto& obj = item.as_object();
        obj.insert_or_assign("accountId", hit.account_id);
        obj.insert_or_assign("matchedBy", json::to_value(hit.matched_by));
        // JSON has no NaN or infinity, so such a score is sent as null.
        obj.insert_or_assign("score", std::isfinite(hit.score) ? json::Value(static_cast<double>(hit.score))
                                                               : json::Value(nullptr));
        out.push_back(std::move(item));
    }
    co_return json::Value(std::move(out));
}

Task<BridgeReply> bridge_contacts(MethodCall call) {
    BridgeError err;
    std::string q;
    // Absent or null searches with an empty text. The size is in bytes, so 101 two-byte letters
    // make 202 and are refused.
    if (const json::Value* v = bridge_member(call.params, "q"); v && !v->is_null()) {
        if (!v->is_string() || v->as_string().size() > 200) co_return bridge_invalid_params("q");
        q = v->as_string();
    }
    auto limit = bridge_param_u32(call.params, "limit", kContactsDefault, err);
    if (!limit) co_return err;
    const std::int64_t n = std::min(*limit, kContactsMax);
    auto reading = on_database(call.env, [q = std::move(q), n](storage::Db& db) {
        return storage::db_search_contacts(db, q, n, true);
    });
    auto contacts = co_await std::move(reading);
    if (!contacts) co_return bridge_failed(contacts.error());
    json::Array out;
    for (const auto& c : *contacts)
        out.push_back(json::Value(json::Object{{"email", c.email}, {"name", c.name ? json::Value(*c.name) : json::Value(nullptr)}}));
    co_return json::Value(std::move(out));
}

Task<BridgeReply> bridge_unread_extras(MethodCall call) {
    BridgeError err;
    auto resolving = bridge_account_for_call(call.env, call.params, err);
    auto account = co_await std::move(resolving);
    if (!account) co_return err;
    auto reading = on_database(call.env, [id = account->id](storage::Db& db) {
        return storage::db_unread_conversation_counts(db, id);
    });
    auto counts = co_await std::move(reading);
    if (!counts) co_return bridge_failed(counts.error());
    json::Object out;
    // A folder the query does not return has no key at all, so the reader must take a missing
    // folder as no count given.
    for (const auto& [folder, n] : *counts) out.insert_or_assign(folder, n);
    co_return json::Value(std::move(out));
}

Task<BridgeReply> bridge_receipts(MethodCall call) {
    BridgeError err;
    auto resolving = bridge_account_for_call(call.env, call.params, err);
    auto account = co_await std::move(resolving);
    if (!account) co_return err;
    auto reading = on_database(call.env, [id = account->id](storage::Db& db) {
        return storage::db_list_read_receipts(db, id);
    });
    auto receipts = co_await std::move(reading);
    if (!receipts) co_return bridge_failed(receipts.error());
    json::Array out;
    for (const auto& r : *receipts) out.push_back(json::to_value(r));
    co_return json::Value(std::move(out));
}

}  // namespace velta::commands::bridge_methods

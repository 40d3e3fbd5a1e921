/*
 * Serves push, paged pull and delete on /v1/sync from an in-memory store of items per account. A
 * push gives each item the next value of one counter, and a pull returns the items whose version
 * is above the client's "since", so a client catches up by asking again from the last version it
 * received. The handlers share the script and its lock with put() and dump(), and check the
 * session before they take the lock.
 */
#include "support/fake_sync_routes.h"

#include <algorithm>
#include <charconv>

#include "json/convert.h"

namespace velta::test {

namespace {

// One entry per item id: a new push replaces the old version.
std::int64_t store_sync_item(SyncStoreScript& s, const std::string& account, StoredSyncItem item) {
    // The counter is shared by all accounts, and a version set by the caller is overwritten. With
    // the counter at 7, the item is stored as 8.
    item.version = ++s.counter;
    auto& list = s.items[account];
    // Matches on the item id alone, so the same id in another collection is replaced too.
    // Appending afterwards puts the new item at the back, where the push handler looks for it.
    std::erase_if(list, [&](const StoredSyncItem& i) { return i.item_id == item.item_id; });
    list.push_back(std::move(item));
    return s.counter;
}

json::Value sync_item_value(const StoredSyncItem& i) {
    json::Object o;
    o.insert_or_assign("collection", i.collection);
    o.insert_or_assign("itemId", i.item_id);
    o.insert_or_assign("version", i.version);
    // The key is present even without a ciphertext, with null as its value.
    o.insert_or_assign("ciphertext", i.ciphertext ? json::Value(*i.ciphertext) : json::Value());
    o.insert_or_assign("deleted", i.deleted);
    return json::Value(std::move(o));
}

// Parsing stops at the first non-digit, so "since=12&x=1" gives 12. A missing or unreadable number
// gives 0.
std::int64_t since_of(const std::string& target) {
    const auto at = target.find("since=");
    if (at == std::string::npos) return 0;
    std::int64_t v = 0;
    const char* begin = target.data() + at + 6;
    std::from_chars(begin, target.data() + target.size(), v);
    return v;
}

}  // namespace

FakeSyncRoutes::FakeSyncRoutes(FakeMakerServices& services) {
    // The handlers capture this copy rather than the FakeSyncRoutes object itself.
    auto state = state_;
    services.route(ServiceBase::Api, "POST", "/v1/sync", [state](RouteCall& c) {
        FakeAccount* account = c.session_account();
        if (!account) return not_authenticated();
        auto body = c.json_body();
        const json::Value* items = body ? body->find("items") : nullptr;
        if (!items || !items->is_array()) return error_reply(400, "invalid_request");
        std::lock_guard lock(state->mu);
        SyncStoreScript& s = state->script;
        // Counts the items as sent, before they are checked, so a push refused below is recorded
        // as well.
        s.push_sizes.push_back(items->as_array().size());
        json::Array out;
        for (const auto& v : items->as_array()) {
            const json::Value* collection = v.find("collection");
            const json::Value* id = v.find("itemId");
            const json::Value* ct = v.find("ciphertext");
            // Checked item by item while storing: if the third is malformed the reply is 400, but
            // the first two stay stored with their new versions.
            if (!collection || !collection->is_string() || !id || !id->is_string())
                return error_reply(400, "invalid_request");
            // Starts as a deletion with version 0. Only a string ciphertext makes it a live item,
            // so a null or missing one marks the id as deleted.
            StoredSyncItem item{collection->as_string(), id->as_string(), 0, std::nullopt, true};
            if (ct && ct->is_string()) {
                item.ciphertext = ct->as_string();
                item.deleted = false;
            }
            store_sync_item(s, account->account_id, item);
            // Read back from the store because the local item was passed by value and still has
            // version 0.
            const StoredSyncItem& stored = s.items[account->account_id].back();
            if (std::find(s.omit_from_push_reply.begin(), s.omit_from_push_reply.end(), stored.item_id) ==
                s.omit_from_push_reply.end())
                out.push_back(sync_item_value(stored));
        }
        // The omission lasts for one completed push. Omitted items are stored all the same, so a
        // later pull returns them.
        s.omit_from_push_reply.clear();
        return value_reply(200, json::Value(json::Object{{"items", json::Value(std::move(out))}}));
    });
    services.route(ServiceBase::Api, "GET", "/v1/sync", [state](RouteCall& c) {
        FakeAccount* account = c.session_account();
        if (!account) return not_authenticated();
        std::lock_guard lock(state->mu);
        SyncStoreScript& s = state->script;
        // Applies to one pull and then resets, so the client's next request gets a real page.
        if (s.empty_page_with_more) {
            s.empty_page_with_more = false;
            return ::velta::test::json_reply(200, R"({"version":)" + std::to_string(s.counter) + R"(,"items":[],"more":true})");
        }
        const std::int64_t since = since_of(c.request.target);
        std::vector<StoredSyncItem> above;
        for (const auto& i : s.items[account->account_id])
            if (i.version > since) above.push_back(i);
        // Sorted before the cut so that a page holds the lowest versions. With a page size of 2
        // and versions 3, 5 and 9, the first page is 3 and 5 with more set; since=5 then gives 9.
        std::sort(above.begin(), above.end(), [](const auto& a, const auto& b) { return a.version < b.version; });
        const bool more = above.size() > s.page_size;
        if (more) above.resize(s.page_size);
        json::Array out;
        for (const auto& i : above) out.push_back(sync_item_value(i));
        // The version here is the store's counter, not that of the last item on the page, so it
        // can be ahead of the items while more is true.
        return value_reply(200, json::Value(json::Object{
                                    {"version", s.counter}, {"items", json::Value(std::move(out))}, {"more", more}}));
    });
    services.route(ServiceBase::Api, "DELETE", "/v1/sync", [state](RouteCall& c) {
        FakeAccount* account = c.session_account();
        if (!account) return not_authenticated();
        std::lock_guard lock(state->mu);
        // The counter is not reset, so items pushed later still get versions above the erased
        // ones. An account with nothing stored gets the same reply.
        state->script.items.erase(account->account_id);
        return value_reply(200, json::Value(json::Object{{"ok", true}}));
    });
}

// Stores an item as a push would and returns its new version, but leaves push_sizes alone.
std::int64_t FakeSyncRoutes::put(const std::string& account_id, StoredSyncItem item) {
    std::lock_guard lock(state_->mu);
    return store_sync_item(state_->script, account_id, std::move(item));
}

// One line of JSON per item in stored order, deleted items included; an account with no items
// gives empty text.
std::string FakeSyncRoutes::dump(const std::string& account_id) {
    std::lock_guard lock(state_->mu);
    std::string out;
    for (const auto& i : state_->script.items[account_id]) out += json::to_text(sync_item_value(i)) + "\n";
    return out;
}

}  // namespace velta::test

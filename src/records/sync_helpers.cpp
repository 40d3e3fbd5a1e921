/*
 * Pure list and object steps for a sync run: ordering what was pulled, shaping what is pushed, and
 * filtering by key or text. No function keeps state; only the sort changes its argument in place.
 */
#include "records/sync_helpers.h"

#include <algorithm>

namespace velta {

void sort_pulled_sync_items(std::vector<SyncItemOut>& items) {
    std::stable_sort(items.begin(), items.end(), [](const SyncItemOut& a, const SyncItemOut& b) {
        const bool a_other = a.collection != "accounts";
        const bool b_other = b.collection != "accounts";
        // When just one side is "accounts" it goes first whatever the versions: accounts at
        // version 9 precedes signatures at version 2.
        if (a_other != b_other) return !a_other;
        return a.version < b.version;
    });
}

std::vector<SyncPushItem> sync_push_items_for_batch(const std::vector<PendingSyncChange>& batch) {
    std::vector<SyncPushItem> out;
    out.reserve(batch.size());
    // The key and hash are left out of the upload, so a caller that needs them afterwards must
    // keep the batch.
    for (const auto& change : batch) out.push_back({change.collection, change.item_id, change.ciphertext});
    return out;
}

json::Object retain_members_in_set(json::Object object, const std::unordered_set<std::string>& keys) {
    json::Object kept;
    for (auto& member : object) {
        // The object was taken by value, so moving its values out leaves an lvalue argument of the
        // caller intact.
        if (keys.contains(member.key)) kept.insert_or_assign(member.key, std::move(member.value));
    }
    return kept;
}

std::vector<std::string_view> texts_not_in(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::unordered_set<std::string_view> present(b.begin(), b.end());
    std::vector<std::string_view> out;
    for (const auto& text : a) {
        // The returned views point into the strings of a, which must outlive the result unchanged;
        // b is needed only during the call.
        if (!present.contains(text)) out.push_back(text);
    }
    return out;
}

std::vector<std::string> account_ids(const std::vector<Account>& accounts) {
    std::vector<std::string> ids;
    ids.reserve(accounts.size());
    for (const auto& account : accounts) ids.push_back(account.id);
    return ids;
}

}  // namespace velta

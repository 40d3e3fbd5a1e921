#pragma once
// Small pure steps of settings sync, preferences and device linking: the
// order a pulled page is applied in, the upload items of one batch, and
// list and object filters.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/value.h"
#include "records/account.h"
#include "records/sync.h"

namespace velta {

// A local change waiting for upload. A deletion has neither ciphertext nor
// hash.
struct PendingSyncChange {
    std::string key;  // the item key: collection, "/", local id
    std::string collection;
    std::string item_id;
    std::optional<std::string> ciphertext;
    std::optional<std::string> hash;

    bool operator==(const PendingSyncChange&) const = default;
};

// The most items one upload request carries.
inline constexpr std::size_t kSyncPushBatch = 400;

// Puts "accounts" items first (exact name), then the rest, each group by
// ascending version; equal keys keep the page's order.
void sort_pulled_sync_items(std::vector<SyncItemOut>& items);

// One upload item per change, in order.
std::vector<SyncPushItem> sync_push_items_for_batch(const std::vector<PendingSyncChange>& batch);

// The members whose key is in `keys`, unchanged.
json::Object retain_members_in_set(json::Object object, const std::unordered_set<std::string>& keys);

// The entries of `a` that `b` lacks (exact bytes), in a's order, repeats kept.
std::vector<std::string_view> texts_not_in(const std::vector<std::string>& a, const std::vector<std::string>& b);

std::vector<std::string> account_ids(const std::vector<Account>& accounts);

}  // namespace velta

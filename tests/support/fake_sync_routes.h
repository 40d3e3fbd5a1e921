#pragma once
// The sync store of the service API on the stand-in for the maker's
// services: POST /v1/sync (each pushed item gets the next value of one
// counter; a null ciphertext marks it deleted), GET /v1/sync?since= (items
// above since in version order, pages of `page_size`) and DELETE /v1/sync
// (empties the account's store). It keeps only collection, item id,
// version, ciphertext and the deleted flag, per account, and cannot read
// any item. Scripts make it misbehave the way a hostile service could.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_maker_services.h"

namespace velta::test {

struct StoredSyncItem {
    std::string collection;
    std::string item_id;
    std::int64_t version = 0;
    std::optional<std::string> ciphertext;
    bool deleted = false;
};

struct SyncStoreScript {
    std::size_t page_size = 100;
    std::int64_t counter = 0;  // the last version given
    std::map<std::string, std::vector<StoredSyncItem>> items;  // by account id, one entry per item id
    // The next push reply leaves these item ids out.
    std::vector<std::string> omit_from_push_reply;
    // The next pull answers one page with "more" true and no item.
    bool empty_page_with_more = false;
    // Pushes received, as the number of items in each.
    std::vector<std::size_t> push_sizes;
};

class FakeSyncRoutes {
public:
    explicit FakeSyncRoutes(FakeMakerServices& services);

    template <class F>
    auto script(F&& f) {
        std::lock_guard lock(state_->mu);
        return f(state_->script);
    }

    // Stores an item as if pushed (next version), whatever it holds.
    std::int64_t put(const std::string& account_id, StoredSyncItem item);
    // Everything the store holds for the account, as one text.
    std::string dump(const std::string& account_id);

private:
    struct State {
        std::mutex mu;
        SyncStoreScript script;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velta::test

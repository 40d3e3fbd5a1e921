#pragma once
// The search rowids of a search's scope (an account, a folder, or one
// account's folder), kept with the connection until anything is written:
// a scoped search is typed a letter at a time, and reading the scope's
// rowids cost as much as the full-text search in it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "storage/sqlite.h"

namespace velta::storage {

// Scopes of up to this many mails are held as a set of search rowids;
// larger ones are checked row by row, since most rows then pass.
inline constexpr std::int64_t kScopeSetLimit = 20000;

struct SearchScope {
    std::int64_t mails = 0;  // cached mails in scope
    // The scope's search rowids as a bitmap from `base`; empty above the limit.
    std::int64_t base = 0;
    std::vector<bool> bits;

    bool held() const { return mails <= kScopeSetLimit; }
    bool contains(std::int64_t rowid) const {
        const std::int64_t i = rowid - base;
        return i >= 0 && i < static_cast<std::int64_t>(bits.size()) && bits[static_cast<std::size_t>(i)];
    }
};

// The scope of `account` and `folder` (at least one given); read again
// after any write to the file, by this connection or another.
Result<std::shared_ptr<const SearchScope>> db_search_scope(Connection& c, const std::optional<std::string>& account,
                                                           const std::optional<std::string>& folder);

}  // namespace velta::storage

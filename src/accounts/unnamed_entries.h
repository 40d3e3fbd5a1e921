#pragma once
// How an account's entries go, for every writer that changed which of them
// its row names, its deletion and the start's sweep: each entry is removed
// (the caller holds them), then the account's note once none is left. An
// entry that cannot be removed keeps the note, so the next start removes it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/credential_store.h"
#include "core/result.h"
#include "storage/db.h"

namespace velta::accounts {

// How many of `entries` were there and went; the first failure otherwise.
Result<std::size_t> remove_account_entries(storage::Db& db, CredentialStore& store, std::string_view account_id,
                                           const std::vector<std::string>& entries);

// The last step of a writer: the same, a failure logged.
void remove_unnamed_entries(storage::Db& db, CredentialStore& store, std::string_view account_id,
                            const std::vector<std::string>& entries);

}  // namespace velta::accounts

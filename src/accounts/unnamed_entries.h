#pragma once
// The last step of every writer that changed which entries an account's row
// names: the entries it no longer names are removed (the writer holds them),
// then the account's note goes. An entry that cannot be removed keeps the
// note, so the next start removes it.

#include <string>
#include <string_view>
#include <vector>

#include "core/credential_store.h"
#include "storage/db.h"

namespace velta::accounts {

void remove_unnamed_entries(storage::Db& db, CredentialStore& store, std::string_view account_id,
                            const std::vector<std::string>& entries);

}  // namespace velta::accounts

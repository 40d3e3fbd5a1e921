#pragma once
// Whether an account's mail must never go through the maker's services: a
// Google account signed in with OAuth, or one that cannot be read (in doubt,
// nothing of it is sent). Link resolution, remote-image caching and the
// transfer packages share this one rule.

#include <string_view>

#include "storage/db.h"

namespace velta::api {

// Blocking (database).
bool is_google_account(storage::Db& db, std::string_view account_id);

}  // namespace velta::api

#pragma once
// The one check of an account id, however the account arrives (a save, a
// device bundle, a sync item), and wherever its entry names are made
// (account_entries.h), so a stored row with such an id names no entry.
// The id names the account's keyring entries and, joined by ':', its
// settings keys and its cached mails' ids, so it may not be one of the
// program's own entry names ("__…"), a CardDAV source's ("carddav-…"), hold
// ':' (another account's keys would start with it), or a line break (the
// list of noted ids is one id a line).

#include <string_view>

#include "core/result.h"

namespace velta::accounts {

// The invalid kind, its text saying why.
Result<> check_account_id(std::string_view id);

}  // namespace velta::accounts

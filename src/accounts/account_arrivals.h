#pragma once
// An account that arrives from another device: a sync item (its settings,
// never a secret) or a device bundle (settings, and its password or tokens
// when the other device had them). A secret goes only to the servers it was
// given for: when the arriving settings move the account away from what
// this device signed in to (other servers, security or protocol, another
// sign-in method or provider, the certificate allowance turned on), the
// secrets saved here for the old ones go, and the account asks for its
// password or sign-in again unless the arrival brought one. A bundle's
// password goes to the entry the row does not name, and the transaction
// that writes the bundle's rows names it.
//
// Blocking (keyring and store): run on the blocking pool.

#include <functional>
#include <vector>

#include "core/credential_store.h"
#include "core/result.h"
#include "records/account.h"
#include "records/sync.h"
#include "storage/db.h"

namespace velta::accounts {

// A sync item's account, after the id check: written whole (inserted when
// new here).
Result<> apply_account_from_elsewhere(storage::Db& db, CredentialStore& store, const Account& arriving);

// A bundle's accounts: their secrets (every entry of every account held at
// once, from before the first read to the last write), then one transaction
// with their rows and whatever `rest` writes with them; any failure puts
// every entry back as it was.
Result<> apply_bundled_accounts(storage::Db& db, CredentialStore& store, const std::vector<BundledAccount>& accounts,
                                const std::function<Result<>(storage::Connection&)>& rest);

}  // namespace velta::accounts

#pragma once
// The mail API's base URL and bearer for the commands: the API key, else
// the directory session token of the signed-in account.

#include "api/api_settings.h"
#include "core/credential_store.h"
#include "storage/db.h"

namespace velta::commands {

// Blocking (database and credential store).
Result<api::ApiAccess> mail_api_access(storage::Db& db, CredentialStore& store);

}  // namespace velta::commands

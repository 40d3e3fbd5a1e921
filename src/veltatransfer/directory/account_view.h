#pragma once
// The signed-in account as both services describe it: the account service
// knows its identifier, the directory its keys and addresses.

#include "core/async.h"
#include "records/directory.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/directory/directory_failure.h"
#include "veltatransfer/directory/directory_http.h"

namespace velta::veltatransfer {

// GET "/v1/account/me" at the account service (session token), then at the
// directory (identity token), one after the other; the directory's view
// takes the account service's "accountId".
Task<DirectoryResult<AccountView>> directory_fetch_account(DirectoryContext ctx, DirectoryConfig config);

}  // namespace velta::veltatransfer

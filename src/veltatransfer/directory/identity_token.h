#pragma once
// The short-lived identity token that directory calls carry in place of the
// session token, issued by the account service for one directory base. The
// last one is kept, process-wide, while more than 300 seconds of it remain,
// for the same session token and the same directory base.

#include <cstdint>
#include <optional>
#include <string>

#include "core/async.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/directory/directory_failure.h"
#include "veltatransfer/directory/directory_http.h"

namespace velta::veltatransfer {

struct IdentityTokenEntry {
    std::string session_token;
    std::string audience;  // the directory base URL, without trailing slashes
    std::string token;
    std::int64_t expires_at = 0;  // Unix seconds
};

// The cached token, or one newly asked of the account service. Without a
// session token nothing is sent and the cache is left alone.
Task<DirectoryResult<std::string>> directory_identity_token(DirectoryContext ctx, DirectoryConfig config);

// Empties the cache (sign-out, account deletion).
void forget_identity_token();

// The cache's entry, for tests that check what a call left behind.
std::optional<IdentityTokenEntry> cached_identity_token();

}  // namespace velta::veltatransfer

#pragma once
// The sealed key backup kept by the account service, passed through as one
// text both ways. Storing it sends the account password, which the service
// checks: the backup is sealed with that same password, so it is only as
// private as the password is from the service.

#include <optional>
#include <string>
#include <string_view>

#include "core/async.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/directory/directory_failure.h"
#include "veltatransfer/directory/directory_http.h"

namespace velta::veltatransfer {

// The stored backup, or none (404, or a reply without a string "backup").
Task<DirectoryResult<std::optional<std::string>>> directory_get_key_backup(DirectoryContext ctx,
                                                                           DirectoryConfig config);

// Stores the backup; a refused password (403) is the incorrect-password
// text. The request body is wiped once the exchange is over.
Task<DirectoryResult<>> directory_put_key_backup(DirectoryContext ctx, DirectoryConfig config,
                                                 std::string_view password, std::string_view backup);

}  // namespace velta::veltatransfer

#pragma once
// The two yes-or-no calls about an address: submitting the code the
// directory mailed to it, and asking whether it publishes exactly the two
// signing keys a transfer package names for its sender.

#include <string>
#include <string_view>

#include "core/async.h"
#include "records/directory_replies.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/directory/directory_failure.h"
#include "veltatransfer/directory/directory_http.h"

namespace velta::veltatransfer {

// POST "{base}/v1/account/verify" with {"email", "token"} as given, without
// authorization (the user may not be signed in yet).
Task<DirectoryResult<VerifyResult>> directory_submit_verification(DirectoryContext ctx, std::string base_url,
                                                                  std::string email, std::string code);

// POST "/v1/keys/verify" at the directory with the identity token; the
// address trimmed and lower-cased, the keys byte for byte.
Task<DirectoryResult<bool>> directory_verify_sender(DirectoryContext ctx, DirectoryConfig config,
                                                    std::string email, std::string ed25519, std::string mldsa65);

}  // namespace velta::veltatransfer

#pragma once
// The account service's own calls and the directory calls that ask it for
// a code: sign-up, code resend, sign-in, sign-out, password change, added
// addresses, account deletion and the data export. Bodies carrying a
// password are written into one buffer that is wiped after the exchange.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.h"
#include "json/value.h"
#include "records/directory_replies.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/directory/directory_failure.h"
#include "veltatransfer/directory/directory_http.h"

namespace velta::veltatransfer {

// POST "/v1/account/signup" at the API base, without authorization.
Task<DirectoryResult<SignupResult>> directory_signup_call(DirectoryContext ctx, DirectoryConfig config,
                                                          std::string email, std::string password, std::string nonce);

// A resend's reply and the base that gave it.
struct ResendReply {
    ResendResult result;
    std::string base_url;
};
// POST "/v1/account/resend" at the directory; after a 404 once more at the API base.
Task<DirectoryResult<ResendReply>> directory_resend_call(DirectoryContext ctx, DirectoryConfig config,
                                                         std::string email, std::string nonce);

// POST "/v1/account/verify" at the directory; after a 404 once more at the API base.
Task<DirectoryResult<VerifyResult>> directory_verify_call(DirectoryContext ctx, DirectoryConfig config,
                                                          std::string email, std::string code);

// POST "/v1/account/login" at the API base.
Task<DirectoryResult<LoginResult>> directory_login_call(DirectoryContext ctx, DirectoryConfig config,
                                                        std::string email, std::string password);

// POST "/v1/account/logout" with the session token; its outcome does not matter.
Task<void> directory_logout_call(DirectoryContext ctx, DirectoryConfig config);

// POST "/v1/account/addresses" at the directory with the identity token.
Task<DirectoryResult<AddAddressResult>> directory_add_address_call(DirectoryContext ctx, DirectoryConfig config,
                                                                   std::string email, std::string nonce);

// POST "/v1/account/password"; the count of signed-out sessions.
Task<DirectoryResult<std::int64_t>> directory_change_password_call(DirectoryContext ctx, DirectoryConfig config,
                                                                   std::string current, std::string next,
                                                                   bool revoke_others,
                                                                   std::optional<std::string> key_backup);
// "revokedSessions" when it is an integer in the signed 64-bit range, else 0.
std::int64_t revoked_sessions_of(const json::Value& reply);

// DELETE "/v1/account" at the API base with the session token and the password.
Task<DirectoryResult<json::Value>> directory_delete_account_call(DirectoryContext ctx, DirectoryConfig config,
                                                                 std::string password);
// DELETE "/v1/account" at the directory with an identity token already held.
Task<DirectoryResult<>> directory_delete_entry_call(DirectoryContext ctx, DirectoryConfig config,
                                                    std::string identity_token);

// GET "/v1/account/export" at the API base with the session token.
Task<DirectoryResult<json::Value>> directory_export_call(DirectoryContext ctx, DirectoryConfig config);

// The directory's texts of this group.
std::string current_password_incorrect_text();
std::string entry_not_removed_text(std::string_view directory_text);

}  // namespace velta::veltatransfer

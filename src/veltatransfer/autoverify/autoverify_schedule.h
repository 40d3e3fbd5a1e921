#pragma once
// Registering a request once the directory mailed a code: the account that
// receives the mail is picked (IMAP, not a Google OAuth account), the
// request is stored so that it survives a restart, a task for the same
// address is replaced (its refused codes carry over), and the new task is
// started. At start-up the requests younger than 30 minutes resume.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "records/account.h"
#include "storage/db.h"
#include "veltatransfer/autoverify/autoverify_env.h"
#include "veltatransfer/autoverify/pending_request.h"

namespace velta::autoverify {

// Two version-4 UUIDs, 32 lower-case hexadecimal digits each, joined.
Result<std::string> make_verify_nonce();

// The oldest account of the address (ASCII case ignored) that reads mail
// over IMAP and is no Google OAuth account. Blocking.
std::optional<Account> find_autoverify_account(storage::Db& db, std::string_view email);

// False without a plain sender address (a sender with CR, LF or any other
// byte outside printable ASCII could reach the IMAP command): nothing
// changes then. Otherwise as start_autoverify. Blocking (database).
bool schedule_autoverify(std::shared_ptr<const AutoverifyEnv> env, storage::Db& db, std::string base_url,
                         std::string_view email, const std::optional<std::string>& sender, std::int64_t requested_at,
                         std::optional<std::string> nonce);

// True when a task was started for the request. Blocking (database).
bool start_autoverify(std::shared_ptr<const AutoverifyEnv> env, storage::Db& db, Pending request);

// Drops the requests 1800 s old or older and restarts the others.
void resume_pending_autoverify(std::shared_ptr<const AutoverifyEnv> env, storage::Db& db, std::int64_t now);

}  // namespace velta::autoverify

#pragma once
// Whole messages over their own session (SELECT, one UID FETCH, LOGOUT) or
// over the caller's, already in the folder.
// Every fetch peeks (BODY.PEEK[]): nothing here sets \Seen; the reader sets
// it itself when it opens a message. Building the details (parsing, the
// security analysis, gpg) runs on the blocking pool given.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "core/runtime.h"
#include "mail/detail/security_backend.h"
#include "mail/session/login_secret.h"
#include "mail/tls/connection_context.h"
#include "records/account.h"
#include "records/message.h"

namespace velta::storage {
class Db;
}

namespace velta::imap {

class ImapSession;

// Details for the mail cache, in reply order; messages without UID or body,
// or that do not parse, are left out. An empty list connects to nothing. A
// refused FETCH is the class-6 error.
Task<Result<std::vector<EmailDetail>>> imap_fetch_bodies(const tls::ConnectionContext& ctx, BlockingExecutor blocking,
                                                         mail::DetailEnv env, const Account& account,
                                                         const LoginSecret& secret, const std::string& folder,
                                                         const std::vector<std::uint32_t>& uids);
// The same on a signed-in session that has `folder` selected, left open for
// the caller's next command; a failure that cut the answer leaves it unusable.
Task<Result<std::vector<EmailDetail>>> imap_fetch_bodies_on(ImapSession& session, BlockingExecutor blocking,
                                                            mail::DetailEnv env, const std::string& folder,
                                                            const std::vector<std::uint32_t>& uids);
// The reader's detail of one message: the response carrying that UID and
// its body counts (an unsolicited FETCH for another message is skipped).
// Missing: not found, "message uid=N"; refused: the class-6 error.
Task<Result<EmailDetail>> imap_fetch_message(const tls::ConnectionContext& ctx, BlockingExecutor blocking,
                                             mail::DetailEnv env, const Account& account, const LoginSecret& secret,
                                             const std::string& folder, std::uint32_t uid);
// The bytes of each message, in reply order, without UIDs.
Task<Result<std::vector<std::string>>> imap_fetch_raw(const tls::ConnectionContext& ctx, const Account& account,
                                                      const LoginSecret& secret, const std::string& folder,
                                                      const std::vector<std::uint32_t>& uids);

// Which of `uids` the mail cache holds; empty on a database error.
std::set<std::uint32_t> cached_uids_among(storage::Db& db, const Account& account, std::string_view folder,
                                          const std::vector<std::uint32_t>& uids);

}  // namespace velta::imap

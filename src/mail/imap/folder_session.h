#pragma once
// One session kept on one folder for a fetch run: connect, sign in and
// SELECT on first use and again after a failure, then one FETCH per call.

#include <memory>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/session.h"
#include "mail/session/login_secret.h"
#include "mail/tls/connection_context.h"
#include "records/account.h"

namespace velta::imap {

struct FolderSession {
    const tls::ConnectionContext& ctx;
    const Account& account;
    const LoginSecret& secret;
    const std::string& folder;
    std::unique_ptr<ImapSession> session;  // signed in, `folder` selected
    // What every SELECT made here answered, in order: a caller keeping
    // UIDs checks that UIDVALIDITY stayed the same across reconnections.
    std::vector<MailboxData> reselects = {};
};

// FETCH (by sequence numbers) of the checked set and item list. A refused
// FETCH is the class-6 error with the session kept (a NO with
// EXPUNGEISSUED answers the items received); an unreadable answer is class
// 5 and the next call reconnects.
Task<Result<std::vector<FetchData>>> imap_open_session(FolderSession& fs, const SequenceSet& set,
                                                       const FetchItems& items);

}  // namespace velta::imap

#pragma once
// Opening a folder (SELECT, EXAMINE) and the small mailbox commands.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "mail/imap/session.h"

namespace velta::imap {

struct MailboxData {
    std::uint32_t exists = 0;
    std::optional<std::uint32_t> recent;
    std::optional<std::uint64_t> uidnext, uidvalidity;
    std::optional<std::uint32_t> first_unseen;  // the UNSEEN code: a sequence number
    std::vector<std::string> flags, permanent_flags;
    bool read_only = false;
};

// Failures and refusals: the IMAP kind with the client's text.
Task<Result<MailboxData>> imap_select(ImapSession& s, const MailboxName& mailbox);
Task<Result<MailboxData>> imap_examine(ImapSession& s, const MailboxName& mailbox);

// CAPABILITY on the session; the capabilities, or the client's error.
Task<std::variant<std::vector<std::string>, ImapError>> imap_capability(ImapSession& s);

// A command whose answer is only its status: a refusal is the class-6
// error, any other failure the IMAP kind.
Task<Result<StatusReply>> imap_simple(ImapSession& s, const Command& cmd);

Task<Result<Unit>> imap_noop(ImapSession& s);
Task<Result<Unit>> imap_create(ImapSession& s, const MailboxName& mailbox,
                               std::optional<std::string> special_use = std::nullopt);
Task<Result<Unit>> imap_subscribe(ImapSession& s, const MailboxName& mailbox);
Task<Result<std::vector<std::uint32_t>>> imap_uid_search(ImapSession& s, const Command& search);
// APPEND with the flags (may be none) and the message as a literal; the
// new UID when the server tells it (APPENDUID).
Task<Result<std::optional<std::uint32_t>>> imap_append(ImapSession& s, const MailboxName& mailbox,
                                                       const std::optional<FlagList>& flags,
                                                       std::string message);
Task<Result<Unit>> imap_uid_expunge(ImapSession& s, const SequenceSet& uids);

}  // namespace velta::imap

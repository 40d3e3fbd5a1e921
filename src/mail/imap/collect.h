#pragma once
// Draining one command's answer into a list.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "mail/imap/session.h"

namespace velta::imap {

// The items in arrival order. An error item drops them and gives the
// classified kind, class 5, "unreadable IMAP server response" (UI
// language); a transport failure (the silence limit too) gives its own
// IMAP-kind error. A NO or BAD is the class-6 refusal, except a NO with
// EXPUNGEISSUED, whose items are the answer.
Task<Result<std::vector<Response>>> imap_collect(ResponseStream stream);

// The same after sending `cmd`; a command that cannot be sent gives the
// IMAP kind with the client's text.
Task<Result<std::vector<Response>>> imap_command_collect(ImapSession& s, const Command& cmd,
                                                         KindSet wanted);

// "UID FETCH" of `uids` with the fetch items `items`, its FETCH items about
// those UIDs collected; a list that cannot be written is a validation error.
Task<Result<std::vector<Response>>> imap_uid_fetch(ImapSession& s, const std::vector<std::uint32_t>& uids,
                                                   std::string_view items);

AppError unreadable_reply_error();

}  // namespace velta::imap

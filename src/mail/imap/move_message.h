#pragma once
// Moving one message on the caller's session (source folder selected).

#include <cstdint>
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "mail/imap/session.h"

namespace velta::imap {

// use_move: UID MOVE. Otherwise UID COPY, then +FLAGS (\Deleted), then,
// only when the server offers UIDPLUS (asked in the same CAPABILITY answer
// the caller took `use_move` from), UID EXPUNGE of that UID; a plain
// EXPUNGE is never sent. The session stays open with the source selected.
Task<Result<Unit>> imap_move_message(ImapSession& s, std::uint32_t uid, const std::string& target,
                                     bool use_move);

// The calling convention in one step: CAPABILITY, then the move.
Task<Result<Unit>> imap_move_with_capabilities(ImapSession& s, std::uint32_t uid, const std::string& target);

}  // namespace velta::imap

#pragma once
// The command mails of one account that a round could not handle (their
// message could not be read to check the sender), kept in the settings
// until a later round handles them or gives up on them, and beside them, in
// a value of its own, how far the rounds have read the INBOX. The
// list-command mark stays below the first held mail, so a restart loses none
// of them; the mails between it and how far the rounds got are known as
// handled and not forwarded again, even when the held list is lost.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/value.h"
#include "mail/watch/list_command_handoff.h"
#include "records/message.h"
#include "storage/db.h"

namespace velta::commands {

// Rounds in which a command mail is tried before it is given up.
inline constexpr std::uint32_t kListCommandTries = 5;

struct HeldListCommand {
    EmailSummary mail;  // only its uid, subject, sender, display name and Message-ID are kept
    std::uint32_t tries = 0;

    bool operator==(const HeldListCommand&) const = default;
};

struct ListCommandBacklog {
    std::optional<std::uint64_t> uidvalidity;  // of the INBOX the UIDs belong to
    std::uint32_t reached = 0;                 // every lower UID not held was handled
    std::vector<HeldListCommand> held;         // ascending UID
    // Held mails whose entry cannot be read: kept as stored, never forwarded.
    std::vector<json::Value> aside;
    std::vector<json::Value> unreadable;  // found so in this load, not yet set aside

    bool empty() const { return held.empty() && aside.empty() && unreadable.empty(); }

    bool operator==(const ListCommandBacklog&) const = default;
};

std::string list_commands_backlog_key(std::string_view account_id);

// Absent or empty: an empty backlog. A held entry that cannot be read is
// left in `unreadable`, one set aside before in `aside`; a value that does
// not parse is logged and left whole in `unreadable`, as {"backlog": text},
// and only its held mails are lost: how far the rounds got is read apart
// (from inside the held list's value when it was stored there).
Result<ListCommandBacklog> load_list_command_backlog(storage::Db& db, std::string_view account_id);

// Writes the backlog (cleared when nothing is held or set aside), how far
// the rounds got and the mark, kept below the first held mail, in one
// transaction.
Result<> store_list_command_round(storage::Db& db, std::string_view account_id, const ListCommandBacklog& backlog,
                                  const mail::ListCommandMark& mark);

}  // namespace velta::commands

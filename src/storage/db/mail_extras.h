#pragma once
// What the content of each examined mail was found to carry (an invitation,
// an answer to one, a reaction), the reactions sent from here and the
// user's own answers to invitations.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "conversations/reaction_entry.h"
#include "records/calendar.h"
#include "records/message.h"
#include "storage/db.h"

namespace velta::storage {

using mail::ReactionEntry;

bool is_calendar_attachment(std::string_view name, std::string_view mime);


struct MailExtrasRow {
    std::optional<std::string> message_id, calendar, reaction, target_id;
};
Result<std::optional<MailExtrasRow>> db_get_mail_extras_row(Db& db, std::string_view account_id,
                                                             std::string_view folder, std::uint32_t uid);
// True when the mail's extras must be extracted from its full source.
Result<bool> db_mail_extras_for_email(Db& db, std::string_view account_id, std::string_view folder,
                                      const EmailDetail& mail);
// The detail with its invitation and reaction taken from the stored row; as
// it came when nothing stored applies to this mail (no row, or the row
// belongs to another mail that had the same UID).
Result<EmailDetail> db_apply_mail_extras(Db& db, std::string_view account_id, std::string_view folder,
                                         EmailDetail detail);
Result<> db_mark_mail_examined(Db& db, std::string_view account_id, std::string_view folder, std::uint32_t uid);
Result<> db_save_mail_extras(Db& db, std::string_view account_id, std::string_view folder, const EmailDetail& mail);
// The same inside the caller's transaction.
Result<> db_save_mail_extras_row(Connection& c, std::string_view account_id, std::string_view folder,
                                 const EmailDetail& mail);
Result<> db_save_sent_reaction(Db& db, std::string_view account_id, std::string_view target_id,
                               const std::vector<std::string>& emoji, std::int64_t at);
Result<std::vector<ReactionEntry>> db_list_reactions(Db& db, std::string_view account_id, std::string_view own_address,
                                                     const std::vector<std::string>& message_ids);
Result<std::vector<std::pair<std::string, std::uint32_t>>> db_list_unexamined_by_kind(
    Db& db, std::string_view account_id, std::string_view kind,
    const std::optional<std::vector<std::string>>& message_ids, std::size_t limit);
Result<std::optional<std::string>> db_get_calendar_answer(Db& db, std::string_view account_id, std::string_view event_uid);
Result<> db_save_calendar_answer(Db& db, std::string_view account_id, std::string_view event_uid,
                                 std::string_view partstat, std::int64_t at);
// The newest answer of each attendee. A reply mail answers for its sender
// only: the other attendees it may name are not taken from it.
Result<std::vector<AttendeeReply>> db_list_calendar_replies(Db& db, std::string_view account_id,
                                                            std::string_view event_uid);
// The previous version of the invitation: same UID and recurrence, highest lower sequence.
Result<std::optional<CalendarInvite>> db_get_calendar_request(Db& db, std::string_view account_id,
                                                              const CalendarInvite& current);
Result<std::set<std::uint32_t>> db_calendar_candidates(Db& db, std::string_view account_id, std::string_view folder);

}  // namespace velta::storage

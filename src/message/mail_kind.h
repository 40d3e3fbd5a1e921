#pragma once
// Rules that recognise mail written by machines: mail-system senders,
// delivery-report subjects and automatic-reply subjects. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/calendar.h"

namespace velta::mail {

// The local part is postmaster, mail-daemon, mail.daemon, mailerdaemon,
// mailer-daemon, or a "microsoftexchange…" name of at least 17 characters.
bool is_mailer_daemon_address(std::string_view address);
// The lower-cased subject contains a bounce or delivery-report phrase.
bool is_delivery_report_subject(std::string_view subject);
// The subject begins with an automatic-reply phrase, optional blanks, then ":".
bool is_autoreply_subject(std::string_view subject);


// A Content-Type or Content-Disposition value: its type (trimmed, lower
// case) and its name=value pieces (names trimmed and lower-cased, values
// trimmed and stripped of surrounding double quotes).
struct TypeAndParams {
    std::string type;
    std::vector<std::pair<std::string, std::string>> params;
};
TypeAndParams parse_type_and_params(std::string_view value);
// A parameter named "method" whose value is "reply", ASCII case ignored.
bool has_method_reply(const std::vector<std::pair<std::string, std::string>>& params);

// Header-block rules (raw header text; an empty value counts as absent).
// A Content-Type line naming disposition-notification (any line counts).
bool is_mdn_report(std::string_view text);
// "receipt", "reaction" or "calendar-reply" from the top-level headers.
std::optional<std::string_view> summary_mail_kind(std::string_view header_block);
bool is_delivery_status_report(std::string_view header_block);
bool has_autoreply_headers(std::string_view header_block);
// No kind from the headers, no delivery report, and a multipart Content-Type:
// only the body structure can still tell a reaction or a calendar reply.
bool may_carry_extra_kind(std::string_view header_block);
inline bool needs_structure_check(std::string_view header_block) { return may_carry_extra_kind(header_block); }

// The kind of a whole downloaded message: receipt, then delivery report
// (content type, or a mail-system sender with a report subject), then a
// reaction, a calendar answer without a comment, automatic-reply headers or
// subject. `invite` and `has_reaction` come from the parsed message.
std::optional<std::string_view> classify_mail_kind(std::string_view header_block,
                                                   std::optional<std::string_view> sender,
                                                   std::optional<std::string_view> subject,
                                                   const CalendarInvite* invite, bool has_reaction);

}  // namespace velta::mail

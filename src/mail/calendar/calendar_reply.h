#pragma once
// The iTIP REPLY to an invitation (RFC 5546), as a complete iMIP mail
// (RFC 6047): a short localized text and the calendar carrying the user's
// participation status, ready to be submitted unchanged.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/credential_store.h"
#include "core/ui_language.h"
#include "mail/security/base64_mime_lines.h"
#include "records/account.h"
#include "records/calendar.h"

namespace velta::mail {

struct CalendarReply {
    std::string message_id;  // angle brackets included
    std::string to;          // the organizer's address
    std::string raw;         // headers and body, CR LF line ends
};

// None when the invitation cannot be answered: no usable organizer, an
// answer other than ACCEPTED, DECLINED or TENTATIVE (any letter case), no
// VCALENDAR or VEVENT in its text, an event without ORGANIZER, or a failed
// random source. `now_unix` stamps DTSTAMP and Date.
std::optional<CalendarReply> build_calendar_reply(const Account& account, const CalendarInvite& invite,
                                                  std::string_view answer, std::int64_t now_unix);
std::optional<CalendarReply> build_calendar_reply(const Account& account, const CalendarInvite& invite,
                                                  std::string_view answer, std::int64_t now_unix,
                                                  UiLanguage language, const RandomFill& fill);

// Standard base64 in lines of 76 characters, each ended by CR LF, of text.
std::string base64_mime_lines(std::string_view bytes);

}  // namespace velta::mail

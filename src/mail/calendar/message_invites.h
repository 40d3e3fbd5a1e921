#pragma once
// The invitation a received message carries: its calendar parts ranked
// (text/calendar with a method, without one, then .ics files), and the first
// that yields an invitation.

#include <optional>
#include <string>

#include "mail/mime/parsed_message.h"
#include "records/calendar.h"

namespace velta::mail {

// A text part's text, a binary part's bytes as UTF-8 (lossy); none for HTML,
// enclosed messages and multiparts.
std::optional<std::string> mime_part_text(const MessagePart& part);

std::optional<CalendarInvite> calendar_invites_of_message(const ParsedMessage& message);

}  // namespace velta::mail

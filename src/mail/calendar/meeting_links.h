#pragma once
// Online-meeting links of an event: the meeting-service properties first,
// then the URLs written in its texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/calendar/ical_reader.h"

namespace velta::mail {

// True when the host is a known meeting host (or a sub-domain of one), or
// the URL contains "/call/".
bool is_meeting_url(std::string_view url);

// The http and https URLs of a text, in order, without trailing ".,);]".
std::vector<std::string> extract_urls(std::string_view text);

// The link to join the event, if one is found.
std::optional<std::string> find_conference_url(const IcalComponent& event);

}  // namespace velta::mail

#pragma once
// The invitation a calendar part carries: its main event read into a
// `CalendarInvite`.

#include <cstdint>
#include <optional>
#include <string_view>

#include "mail/calendar/ical_reader.h"
#include "records/calendar.h"

namespace velta::mail {

// None when the text has no VCALENDAR, no VEVENT, or the main event no UID.
// `method_param` is the method parameter of the part's Content-Type.
std::optional<CalendarInvite> parse_calendar_invite(std::string_view text, std::optional<std::string_view> method_param);

// The first VEVENT child without RECURRENCE-ID, else the first VEVENT.
const IcalComponent* main_event(const IcalComponent& vcalendar);

// An iCalendar DURATION in seconds ("PT1H30M", "-P1W"); none when a unit has
// no digits or the total leaves the range of millisecond counts.
std::optional<std::int64_t> ical_duration_seconds(std::string_view value);

}  // namespace velta::mail

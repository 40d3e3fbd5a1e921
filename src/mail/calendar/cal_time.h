#pragma once
// Date and date-time values of an event as `CalTime`, and the time zones a
// calendar defines for itself (VTIMEZONE), evaluated without any zone
// database: fixed offsets, yearly rules and single transition dates.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/calendar/ical_reader.h"
#include "records/calendar.h"

namespace velta::mail {

// A wall-clock date and time, as seconds since 1970-01-01T00:00:00 of the
// same clock (no zone applied).
using LocalSeconds = std::int64_t;

// "%Y%m%d" exactly; days since 1970-01-01.
std::optional<std::int64_t> read_ical_date(std::string_view text);
// "%Y%m%dT%H%M%S" exactly.
std::optional<LocalSeconds> read_ical_date_time(std::string_view text);
std::string format_local_date(std::int64_t days);              // "%Y-%m-%d"
std::string format_local_date_time(LocalSeconds seconds);     // "%Y-%m-%dT%H:%M:%S"
// The inverse of the two formats above, for arithmetic on a `CalTime`.
std::optional<std::int64_t> read_local_date(std::string_view text);
std::optional<LocalSeconds> read_local_date_time(std::string_view text);

struct TzRule {
    std::uint32_t month = 0;  // 1..12 when usable
    std::int32_t ordinal = 1;
    std::uint32_t weekday = 0;  // Monday 0 .. Sunday 6
    std::optional<LocalSeconds> until;
    // BYMONTHDAY of a plain weekday code: the onset is that weekday on one of
    // these days (negative counts from the end of the month).
    std::vector<std::int32_t> month_days;
};

struct TzObservance {
    LocalSeconds start = 0;
    std::int32_t offset_from = 0;  // seconds east of UTC
    std::int32_t offset_to = 0;
    std::vector<LocalSeconds> rdates;
    std::optional<TzRule> rule;
};

// "+0100", "-0430", "+013045"; none for anything else.
std::optional<std::int32_t> ical_parse_utc_offset(std::string_view text);

// A STANDARD or DAYLIGHT component; none without DTSTART or TZOFFSETTO.
std::optional<TzObservance> tz_observance_from_component(const IcalComponent& component);

// The offset in force at a wall-clock time; none without observances.
std::optional<std::int32_t> tz_offset_at(const std::vector<TzObservance>& observances, LocalSeconds at);

// The zone name shown for a TZID (Windows names mapped to IANA names).
std::string cal_zone_name(std::string_view tzid, const IcalComponent* definition);

// The VTIMEZONE of the calendar whose TZID is `key`, if any.
const IcalComponent* find_zone_definition(const IcalComponent& vcalendar, std::string_view key);

// DTSTART, DTEND and the like; none when the value does not read.
std::optional<CalTime> cal_time_from_property(const IcalProperty& property, const IcalComponent& vcalendar);

}  // namespace velta::mail

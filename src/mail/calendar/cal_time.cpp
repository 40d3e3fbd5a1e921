/*
 * Turns the text of iCalendar dates, date-times and UTC offsets into day counts and seconds, and
 * evaluates the zone rules that a calendar carries with it. `cal_time_from_property` is where the
 * pieces meet: it reads the value, looks up the zone definition by TZID, turns its STANDARD and
 * DAYLIGHT children into observances, asks `tz_offset_at` for the offset and subtracts it to get
 * UTC. Readers return none for text they can't read, so one bad entry usually costs only itself.
 * Nothing is shared between calls apart from constant tables. Wall-clock seconds and UTC seconds
 * have the same integer type here, so keep track of which one a variable holds.
 */
#include "mail/calendar/cal_time.h"

#include <date/date.h>

#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "core/ascii_case.h"
#include "core/unicode_trim.h"

namespace velta::mail {

namespace {

constexpr std::int64_t kDay = 86400;

struct WindowsZone {
    std::string_view windows;
    std::string_view iana;
};

// `cal_zone_name` scans this from the top without regard to ASCII case and takes the first match.
// The row count is part of the type, so a new row needs the 30 raised as well.
constexpr std::array<WindowsZone, 30> kWindowsZones{{
    {"Romance Standard Time", "Europe/Paris"},
    {"W. Europe Standard Time", "Europe/Berlin"},
    {"Central Europe Standard Time", "Europe/Budapest"},
    {"Central European Standard Time", "Europe/Warsaw"},
    {"GMT Standard Time", "Europe/London"},
    {"Greenwich Standard Time", "Atlantic/Reykjavik"},
    {"E. Europe Standard Time", "Europe/Chisinau"},
    {"FLE Standard Time", "Europe/Kiev"},
    {"GTB Standard Time", "Europe/Bucharest"},
    {"Russian Standard Time", "Europe/Moscow"},
    {"Morocco Standard Time", "Africa/Casablanca"},
    {"W. Central Africa Standard Time", "Africa/Lagos"},
    {"Eastern Standard Time", "America/New_York"},
    {"Central Standard Time", "America/Chicago"},
    {"Mountain Standard Time", "America/Denver"},
    {"Pacific Standard Time", "America/Los_Angeles"},
    {"Atlantic Standard Time", "America/Halifax"},
    {"Canada Central Standard Time", "America/Regina"},
    {"SA Pacific Standard Time", "America/Bogota"},
    {"E. South America Standard Time", "America/Sao_Paulo"},
    {"India Standard Time", "Asia/Kolkata"},
    {"China Standard Time", "Asia/Shanghai"},
    {"Tokyo Standard Time", "Asia/Tokyo"},
    {"Singapore Standard Time", "Asia/Singapore"},
    {"Arabian Standard Time", "Asia/Dubai"},
    {"Israel Standard Time", "Asia/Jerusalem"},
    {"AUS Eastern Standard Time", "Australia/Sydney"},
    {"New Zealand Standard Time", "Pacific/Auckland"},
    {"UTC", "UTC"},
    {"Coordinated Universal Time", "UTC"},
}};

// True for an empty string too, so callers check the length first.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Expects digits only and has no overflow check; callers pass at most four characters.
int digits(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Gives none for a day that the calendar lacks, such as 29 February 2023 or month 13.
std::optional<std::int64_t> days_of(int y, unsigned m, unsigned d) {
    date::year_month_day ymd{date::year{y}, date::month{m}, date::day{d}};
    if (!ymd.ok()) return std::nullopt;
    return date::sys_days{ymd}.time_since_epoch().count();
}

date::year_month_day civil(std::int64_t days) {
    return date::year_month_day{date::sys_days{date::days{days}}};
}

// Rounds down where `/` rounds towards zero. -1 / 86400 is 0, but the second before 1970 belongs
// to day -1, which is what this returns.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Drops the UTC mark so that the fixed-length reader accepts the rest. The mark is lost here, so a
// caller that needs it must look before calling.
std::string_view strip_trailing_z(std::string_view s) {
    while (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
    return s;
}

// Used for DTSTART, RDATE and UNTIL inside zone definitions. A date without a time gives none, as
// the reader needs all fifteen characters.
std::optional<LocalSeconds> read_trimmed_date_time(std::string_view text) {
    return read_ical_date_time(strip_trailing_z(trim_unicode_whitespace(text)));
}

template <typename T>
std::optional<T> read_decimal(std::string_view s, bool allow_minus) {
    // `std::from_chars` doesn't accept a leading plus sign, so it is removed first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || (!allow_minus && s.front() == '-')) return std::nullopt;
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The number must fill the whole text and fit the type: "3x" and an overflowing value both
    // give none.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// The index is the weekday number that `TzRule` uses, so the order of the table matters. The
// comparison is case-sensitive.
std::optional<std::uint32_t> weekday_code(std::string_view code) {
    static constexpr std::string_view kCodes[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    for (std::uint32_t i = 0; i < 7; ++i)
        if (code == kCodes[i]) return i;
    return std::nullopt;
}

// Monday 0 .. Sunday 6 of a day count.
std::uint32_t weekday_of(std::int64_t days) {
    // `iso_encoding` runs from Monday 1 to Sunday 7. Day 0, 1 January 1970, was a Thursday: 4 - 1
    // = 3.
    return date::weekday{date::sys_days{date::days{days}}}.iso_encoding() - 1;
}

// The day (days since 1970) on which the rule starts in `year`, if it does.
std::optional<std::int64_t> rule_onset_day(const TzRule& r, int year) {
    auto first = days_of(year, r.month, 1);
    if (!first) return std::nullopt;
    const unsigned last_dom = static_cast<unsigned>(
        (date::year_month_day_last{date::year{year}, date::month_day_last{date::month{r.month}}}).day());
    const std::int64_t last = *first + last_dom - 1;
    // Listed month days take precedence over the ordinal, which is then not consulted.
    if (!r.month_days.empty()) {
        // The earliest listed day that falls on the weekday.
        std::optional<std::int64_t> best;
        for (std::int32_t d : r.month_days) {
            // Negative days count from the end: in a 31-day month -1 becomes 31 + -1 + 1 = 31.
            std::int64_t dom = d > 0 ? d : static_cast<std::int64_t>(last_dom) + d + 1;
            // A listed day that this month lacks is skipped, such as 31 in April.
            if (d == 0 || dom < 1 || dom > last_dom) continue;
            std::int64_t day = *first + dom - 1;
            // Keeping the minimum makes the order of the list irrelevant. Days 8 to 14 with Sunday
            // give 10 March in 2024.
            if (weekday_of(day) == r.weekday && (!best || day < *best)) best = day;
        }
        return best;
    }
    std::int64_t day;
    if (r.ordinal > 0) {
        // Steps from the 1st to the first matching weekday, then on by whole weeks. For the second
        // Sunday of March 2024 the 1st is a Friday (4), so (6 + 7 - 4) % 7 = 2, plus 7, gives the
        // 10th. The added 7 keeps the unsigned subtraction from wrapping.
        day = *first + (r.weekday + 7 - weekday_of(*first)) % 7 + 7 * (r.ordinal - 1);
    } else {
        // The same walk backwards from the last day. For the last Sunday of October 2024 the 31st
        // is a Thursday (3), so (3 + 7 - 6) % 7 = 4 days back gives the 27th. An ordinal of 0 must
        // not get here; `tz_offset_at` filters it out.
        day = last - (weekday_of(last) + 7 - r.weekday) % 7 - 7 * (-r.ordinal - 1);
    }
    // A fifth weekday in a month that has only four lands outside the month, and the rule has no
    // onset that year.
    if (day < *first || day > last) return std::nullopt;
    return day;
}

// The rule parts of an RRULE value: for each key the first part only.
std::optional<TzRule> read_rule(std::string_view value) {
    // The values are views into `value`, so they may only be used while that text lives; the keys
    // are copied because they get upper-cased.
    std::vector<std::pair<std::string, std::string_view>> parts;
    std::size_t pos = 0;
    // `<=` lets a final empty piece through; the loop ends because `pos` becomes size + 1 after
    // the last piece. The BYMONTHDAY and RDATE loops work the same way.
    while (pos <= value.size()) {
        std::size_t semi = value.find(';', pos);
        if (semi == std::string_view::npos) semi = value.size();
        std::string_view part = value.substr(pos, semi - pos);
        pos = semi + 1;
        std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key(part.substr(0, eq));
        // Only keys are folded to upper case. "bymonth=3" is found, but a weekday code in lower
        // case isn't recognised later.
        for (char& c : key) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        bool seen = false;
        for (const auto& [k, v] : parts) seen = seen || k == key;
        if (!seen) parts.emplace_back(std::move(key), part.substr(eq + 1));
    }
    auto get = [&](std::string_view key) -> std::optional<std::string_view> {
        for (const auto& [k, v] : parts)
            if (k == key) return v;
        return std::nullopt;
    };
    TzRule rule;
    if (auto u = get("UNTIL")) rule.until = read_trimmed_date_time(*u);
    auto bymonth = get("BYMONTH");
    if (!bymonth) return std::nullopt;
    // Has to be a single number; a list such as "3,10" gives no rule at all. The range 1 to 12 is
    // checked later, in `tz_offset_at`.
    auto month = read_decimal<std::uint32_t>(*bymonth, false);
    if (!month) return std::nullopt;
    rule.month = *month;
    auto byday = get("BYDAY");
    if (!byday) return std::nullopt;
    // With several weekdays only the first counts: "SU,MO" is read as "SU".
    std::string_view day_code = byday->substr(0, byday->find(','));
    if (day_code.size() < 2) return std::nullopt;
    // The weekday is the last two characters and whatever precedes it is the ordinal: "-1SU"
    // splits into "-1" and "SU".
    auto wd = weekday_code(day_code.substr(day_code.size() - 2));
    if (!wd) return std::nullopt;
    rule.weekday = *wd;
    if (day_code.size() > 2) {
        std::string_view n = day_code.substr(0, day_code.size() - 2);
        while (!n.empty() && n.front() == '+') n.remove_prefix(1);
        // An ordinal that doesn't read counts as 1, the first such weekday of the month.
        rule.ordinal = read_decimal<std::int32_t>(n, true).value_or(1);
    } else if (auto bymd = get("BYMONTHDAY")) {
        // The weekday that falls on one of the listed days, not an ordinal
        // guessed from the first of them: months with five Sundays differ.
        std::size_t p = 0;
        while (p <= bymd->size()) {
            std::size_t comma = bymd->find(',', p);
            if (comma == std::string_view::npos) comma = bymd->size();
            // An entry that doesn't read is left out and the others still count.
            if (auto d = read_decimal<std::int32_t>(bymd->substr(p, comma - p), true)) rule.month_days.push_back(*d);
            p = comma + 1;
        }
    }
    return rule;
}

}  // namespace

std::optional<std::int64_t> read_ical_date(std::string_view text) {
    if (text.size() != 8 || !all_digits(text)) return std::nullopt;
    return days_of(digits(text.substr(0, 4)), static_cast<unsigned>(digits(text.substr(4, 2))),
                   static_cast<unsigned>(digits(text.substr(6, 2))));
}

std::optional<LocalSeconds> read_ical_date_time(std::string_view text) {
    // The eight date characters are not tested for digits here because `read_ical_date` does that.
    if (text.size() != 15 || text[8] != 'T' || !all_digits(text.substr(9))) return std::nullopt;
    auto day = read_ical_date(text.substr(0, 8));
    if (!day) return std::nullopt;
    int h = digits(text.substr(9, 2)), m = digits(text.substr(11, 2)), s = digits(text.substr(13, 2));
    // A leap second written as 60 is refused.
    if (h > 23 || m > 59 || s > 59) return std::nullopt;
    // 19700102T013000 gives 1 * 86400 + 1 * 3600 + 30 * 60 = 91800.
    return *day * kDay + h * 3600 + m * 60 + s;
}

std::string format_local_date(std::int64_t days) {
    auto ymd = civil(days);
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

std::string format_local_date_time(LocalSeconds seconds) {
    std::int64_t days = floor_div(seconds, kDay);
    // Stays within 0 to 86399 even before 1970 because `days` was rounded down: -1 gives day -1
    // and 86399, printed as 1969-12-31T23:59:59.
    std::int64_t tod = seconds - days * kDay;
    return fmt::format("{}T{:02}:{:02}:{:02}", format_local_date(days), tod / 3600, tod / 60 % 60, tod % 60);
}

std::optional<std::int64_t> read_local_date(std::string_view text) {
    // Checks only the length and the separators; digits and calendar validity are left to
    // `read_ical_date` once the hyphens are out.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    std::string compact = std::string(text.substr(0, 4)) + std::string(text.substr(5, 2)) + std::string(text.substr(8, 2));
    return read_ical_date(compact);
}

std::optional<LocalSeconds> read_local_date_time(std::string_view text) {
    if (text.size() != 19 || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
    auto day = read_local_date(text.substr(0, 10));
    if (!day) return std::nullopt;
    // Day 1970-01-01 counts as zero, so reading this text yields the time of day alone, with the
    // hour, minute and second limits applied.
    std::string compact = std::string("19700101T") + std::string(text.substr(11, 2)) +
                          std::string(text.substr(14, 2)) + std::string(text.substr(17, 2));
    auto tod = read_ical_date_time(compact);
    if (!tod) return std::nullopt;
    return *day * kDay + *tod;
}

std::optional<std::int32_t> ical_parse_utc_offset(std::string_view text) {
    text = trim_unicode_whitespace(text);
    if (text.empty()) return std::nullopt;
    int sign = 1;
    if (text.front() == '-') {
        sign = -1;
        text.remove_prefix(1);
    } else if (text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.size() < 4 || !all_digits(text)) return std::nullopt;
    int seconds = digits(text.substr(0, 2)) * 3600 + digits(text.substr(2, 2)) * 60;
    if (text.size() >= 6) seconds += digits(text.substr(4, 2));
    // The sign covers hours, minutes and seconds together: "-0430" is -(4 * 3600 + 30 * 60) =
    // -16200.
    return sign * seconds;
}

std::optional<TzObservance> tz_observance_from_component(const IcalComponent& component) {
    const IcalProperty* start = component.first("DTSTART");
    if (!start) return std::nullopt;
    auto start_at = read_trimmed_date_time(start->value);
    if (!start_at) return std::nullopt;
    const IcalProperty* to = component.first("TZOFFSETTO");
    if (!to) return std::nullopt;
    auto offset_to = ical_parse_utc_offset(to->value);
    if (!offset_to) return std::nullopt;
    TzObservance o;
    o.start = *start_at;
    o.offset_to = *offset_to;
    // A missing or unreadable TZOFFSETFROM falls back to the offset after the change. The field
    // matters only for times before every onset.
    o.offset_from = *offset_to;
    if (const IcalProperty* from = component.first("TZOFFSETFROM"))
        o.offset_from = ical_parse_utc_offset(from->value).value_or(*offset_to);
    // When the rule doesn't read, the observance is kept and still counts with its start and
    // RDATEs.
    if (const IcalProperty* rrule = component.first("RRULE")) o.rule = read_rule(rrule->value);
    // RDATE may occur several times and each may hold a comma-separated list, hence the walk over
    // all properties instead of `first`.
    for (const auto& p : component.properties) {
        if (p.name != "RDATE") continue;
        std::string_view v = p.value;
        std::size_t pos = 0;
        while (pos <= v.size()) {
            std::size_t comma = v.find(',', pos);
            if (comma == std::string_view::npos) comma = v.size();
            if (auto t = read_trimmed_date_time(v.substr(pos, comma - pos))) o.rdates.push_back(*t);
            pos = comma + 1;
        }
    }
    return o;
}

// Picks the observance whose latest onset is not after `at`. Onsets and `at` are both wall-clock
// seconds and are compared without applying an offset. With +2 h starting on the last Sunday of
// March and +1 h on the last Sunday of October, 1 July 2024 sees onsets on 31 March 2024 and 29
// October 2023, while 27 October 2024 is still ahead; March wins and the result is 7200.
std::optional<std::int32_t> tz_offset_at(const std::vector<TzObservance>& observances, LocalSeconds at) {
    if (observances.empty()) return std::nullopt;
    std::optional<LocalSeconds> best;
    std::int32_t best_offset = 0;
    auto consider = [&](LocalSeconds onset, std::int32_t offset) {
        if (onset > at) return;
        // Strictly later, so of two equal onsets the one considered first stays.
        if (!best || onset > *best) {
            best = onset;
            best_offset = offset;
        }
    };
    const int at_year = static_cast<int>(civil(floor_div(at, kDay)).year());
    for (const auto& o : observances) {
        consider(o.start, o.offset_to);
        for (LocalSeconds r : o.rdates) consider(r, o.offset_to);
        if (!o.rule) continue;
        const TzRule& r = *o.rule;
        // Such a rule is ignored, but the start and RDATEs considered above remain. The limits
        // also keep the week arithmetic in `rule_onset_day` small and exclude its undefined
        // ordinal 0.
        if (r.month < 1 || r.month > 12 || r.ordinal < -5 || r.ordinal > 5 || r.ordinal == 0) continue;
        const std::int64_t start_day = floor_div(o.start, kDay);
        const std::int64_t start_tod = o.start - start_day * kDay;
        // In January this year's onsets still lie ahead, and the offset in force comes from last
        // autumn, so the previous year is needed too.
        for (int year : {at_year - 1, at_year}) {
            auto day = rule_onset_day(r, year);
            // A rule has no effect before the day of its DTSTART.
            if (!day || *day < start_day) continue;
            // Each yearly onset happens at the time of day given by DTSTART.
            LocalSeconds onset = *day * kDay + start_tod;
            // An onset exactly at UNTIL still counts.
            if (r.until && onset > *r.until) continue;
            consider(onset, o.offset_to);
        }
    }
    if (best) return best_offset;
    // `at` precedes every onset, so the offset that applied before the earliest observance is
    // used. The empty check at the top makes element 0 valid.
    const TzObservance* earliest = &observances[0];
    for (const auto& o : observances)
        if (o.start < earliest->start) earliest = &o;
    return earliest->offset_from;
}

// `key` must come without outer quotes and is compared case-sensitively. The result points into
// `vcalendar` and is valid only as long as that is.
const IcalComponent* find_zone_definition(const IcalComponent& vcalendar, std::string_view key) {
    for (const auto& c : vcalendar.children) {
        if (c.name != "VTIMEZONE") continue;
        const IcalProperty* tzid = c.first("TZID");
        if (tzid && strip_outer_quotes(trim_unicode_whitespace(tzid->value)) == key) return &c;
    }
    return nullptr;
}

// Tries the sources in a fixed order: the Windows table, a name with a leading slash, a name that
// already looks like Area/City, the definition's X-LIC-LOCATION, and finally the TZID itself.
// `definition` may be null.
std::string cal_zone_name(std::string_view tzid, const IcalComponent* definition) {
    std::string_view key = strip_outer_quotes(trim_unicode_whitespace(tzid));
    for (const auto& row : kWindowsZones)
        if (ascii_iequals(row.windows, key)) return std::string(row.iana);
    if (!key.empty() && key.front() == '/') {
        std::size_t last = key.rfind('/');
        // Keeps the last two segments of a prefixed name: "/x/Europe/Paris" has slashes at 0, 2
        // and 9, so the text from 3 on is "Europe/Paris".
        std::size_t before = last == 0 ? std::string_view::npos : key.rfind('/', last - 1);
        // "/Paris" splits into "" and "Paris", whose join is the key itself.
        return std::string(last == 0 ? key : key.substr(before + 1));
    }
    // A space rules out an IANA name, so descriptive labels that happen to contain a slash go on
    // to the next source.
    if (key.find('/') != std::string_view::npos && key.find(' ') == std::string_view::npos) return std::string(key);
    if (definition)
        if (auto loc = ical_property_text(*definition, "X-LIC-LOCATION")) return *loc;
    return std::string(key);
}

std::optional<CalTime> cal_time_from_property(const IcalProperty& property, const IcalComponent& vcalendar) {
    std::string_view v = trim_unicode_whitespace(property.value);
    auto as_date = [](std::string_view text) -> std::optional<CalTime> {
        auto day = read_ical_date(text);
        if (!day) return std::nullopt;
        // An all-day value carries neither a zone nor a UTC instant.
        return CalTime{std::nullopt, format_local_date(*day), std::nullopt, true};
    };
    if (const std::string* kind = property.param("VALUE"); kind && ascii_iequals(*kind, "DATE")) {
        // A time after the date is tolerated: "20240315T000000" marked as DATE becomes 2024-03-15.
        std::string_view d = v.substr(0, 8);
        // A continuation byte here means the cut after eight bytes would split a UTF-8 character,
        // so the value is refused.
        if (v.size() > 8 && (static_cast<unsigned char>(v[8]) & 0xC0) == 0x80) return std::nullopt;
        return as_date(d);
    }
    if (v.size() == 8 && v.find('T') == std::string_view::npos) return as_date(v);
    // Has to be read before the Z is stripped on the next line.
    const bool utc = !v.empty() && v.back() == 'Z';
    auto local = read_ical_date_time(strip_trailing_z(v));
    if (!local) return std::nullopt;
    CalTime t;
    t.local = format_local_date_time(*local);
    // A trailing Z wins over a TZID parameter. With neither, both `tz` and `utc` stay unset and
    // only the wall-clock time is known.
    if (utc) {
        t.tz = "UTC";
        t.utc = *local;
    } else if (const std::string* tzid = property.param("TZID")) {
        std::string_view key = strip_outer_quotes(*tzid);
        const IcalComponent* def = find_zone_definition(vcalendar, key);
        if (def) {
            std::vector<TzObservance> obs;
            for (const auto& c : def->children)
                if (c.name == "STANDARD" || c.name == "DAYLIGHT")
                    if (auto o = tz_observance_from_component(c)) obs.push_back(std::move(*o));
            // Offsets are seconds east of UTC, so they are subtracted: 14:00 at 7200 is 12:00 UTC.
            // Without a usable definition `utc` stays unset although the zone still gets a name.
            if (auto off = tz_offset_at(obs, *local)) t.utc = *local - *off;
        }
        t.tz = cal_zone_name(*tzid, def);
    }
    return t;
}

}  // namespace velta::mail

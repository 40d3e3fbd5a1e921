/*
 * Reads the text of a calendar part into a `CalendarInvite`. `parse_calendar_invite` parses the
 * text, picks the main event and copies its properties; a missing calendar, event or UID ends it
 * with none, while most other unreadable properties just leave their field empty or at a default.
 * The end comes from DTEND or, failing that, from the start plus DURATION. The full text is kept
 * in the result, and the reply builder parses it again later.
 */
#include "mail/calendar/calendar_invite.h"

#include <charconv>
#include <limits>

#include "core/ascii_case.h"
#include "core/unicode_trim.h"
#include "mail/calendar/cal_time.h"
#include "mail/calendar/meeting_links.h"

namespace velta::mail {

namespace {

// Changes ASCII letters only and ignores the locale, so UTF-8 bytes pass through untouched.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Whatever isn't a plain unsigned 32-bit number counts as 0, the same as a missing SEQUENCE: "+3"
// gives 3, while "-1", "3a" and an overflowing number give 0.
std::uint32_t read_sequence(const IcalProperty* p) {
    if (!p) return 0;
    std::string_view v = trim_unicode_whitespace(p->value);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty() || v.front() == '-') return 0;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size()) return 0;
    return n;
}

// Days from 0000-01-01 to 9999-12-31, the years our date texts can hold.
constexpr std::int64_t kFirstDay = -719528;
constexpr std::int64_t kLastDay = 2932896;

// Computed ends are checked with this before formatting, because a year outside four digits would
// give text that `read_local_date` can't read back.
bool in_range(std::int64_t day) { return day >= kFirstDay && day <= kLastDay; }

// Moves the local text and the UTC instant by the same number of seconds and keeps the zone of the
// start.
std::optional<CalTime> end_from_duration(const CalTime& start, std::string_view duration) {
    auto total = ical_duration_seconds(duration);
    if (!total) return std::nullopt;
    CalTime end;
    end.tz = start.tz;
    if (start.all_day) {
        auto day = read_local_date(start.local);
        if (!day) return std::nullopt;
        // An all-day event moves by whole days and the remainder is dropped: PT36H is 129600 /
        // 86400 = 1 day.
        std::int64_t d = *day + *total / 86400;
        if (!in_range(d)) return std::nullopt;
        end.local = format_local_date(d);
        end.utc = start.utc;
        end.all_day = true;
        return end;
    }
    auto at = read_local_date_time(start.local);
    if (!at) return std::nullopt;
    // Can't overflow: the start has a four-digit year and `ical_duration_seconds` limits the total
    // to a thousandth of the 64-bit range.
    std::int64_t local = *at + *total;
    // The negative branch rounds down, so second -1 belongs to day -1 and not to day 0.
    if (!in_range(local >= 0 ? local / 86400 : (local - 86399) / 86400)) return std::nullopt;
    end.local = format_local_date_time(local);
    if (start.utc) {
        std::int64_t utc = 0;
        if (__builtin_add_overflow(*start.utc, *total, &utc)) return std::nullopt;
        end.utc = utc;
    }
    return end;
}

}  // namespace

// Collects digits until a unit letter and adds number times unit. In "PT1H30M" the P and T are
// passed over, 1 * 3600 + 30 * 60 gives 5400.
std::optional<std::int64_t> ical_duration_seconds(std::string_view value) {
    const bool negative = !value.empty() && value.front() == '-';
    while (!value.empty() && (value.front() == '+' || value.front() == '-')) value.remove_prefix(1);
    std::int64_t total = 0;
    std::string digits;
    for (char c : value) {
        if (c >= '0' && c <= '9') {
            digits += c;
            continue;
        }
        std::int64_t unit = c == 'W' ? 604800 : c == 'D' ? 86400 : c == 'H' ? 3600 : c == 'M' ? 60 : c == 'S' ? 1 : 0;
        // Characters that are no unit are skipped without clearing the digits collected so far.
        if (unit == 0) continue;
        if (digits.empty()) return std::nullopt;
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec != std::errc()) return std::nullopt;
        std::int64_t part = 0;
        if (__builtin_mul_overflow(n, unit, &part) || __builtin_add_overflow(total, part, &total)) return std::nullopt;
        digits.clear();
    }
    // The total is never negative at this point, so negating it can't overflow.
    if (negative) total = -total;
    // Leaves room for a later multiplication by 1000.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000;
    if (total > kMax || total < -kMax) return std::nullopt;
    return total;
}

const IcalComponent* main_event(const IcalComponent& vcalendar) {
    const IcalComponent* first = nullptr;
    for (const auto& c : vcalendar.children) {
        if (c.name != "VEVENT") continue;
        // A RECURRENCE-ID marks a single changed occurrence; the event without one describes the
        // whole series. The pointer returned refers into `vcalendar`.
        if (!c.first("RECURRENCE-ID")) return &c;
        if (!first) first = &c;
    }
    return first;
}

std::optional<CalendarInvite> parse_calendar_invite(std::string_view text,
                                                    std::optional<std::string_view> method_param) {
    auto cal = ical_parse(text);
    if (!cal) return std::nullopt;
    const IcalComponent* event = main_event(*cal);
    if (!event) return std::nullopt;
    const IcalProperty* uid = event->first("UID");
    // A UID of nothing but whitespace counts as missing.
    if (!uid || trim_unicode_whitespace(uid->value).empty()) return std::nullopt;

    CalendarInvite inv;
    // METHOD inside the calendar wins over the Content-Type parameter, and PUBLISH is the last
    // resort. `method` must be set before `cancelled` is worked out below.
    if (const IcalProperty* m = cal->first("METHOD")) {
        inv.method = upper(trim_unicode_whitespace(m->value));
    } else {
        inv.method = upper(method_param ? *method_param : std::string_view("PUBLISH"));
    }
    inv.uid = std::string(trim_unicode_whitespace(uid->value));
    inv.sequence = read_sequence(event->first("SEQUENCE"));
    if (const IcalProperty* r = event->first("RECURRENCE-ID"))
        inv.recurrence_id = std::string(trim_unicode_whitespace(r->value));
    inv.summary = ical_property_text(*event, "SUMMARY");
    inv.location = ical_property_text(*event, "LOCATION");
    inv.description = ical_property_text(*event, "DESCRIPTION");
    inv.conference_url = find_conference_url(*event);
    // The whole calendar is passed because the zone definitions are siblings of the event, not
    // part of it.
    if (const IcalProperty* s = event->first("DTSTART")) inv.start = cal_time_from_property(*s, *cal);
    if (const IcalProperty* e = event->first("DTEND")) inv.end = cal_time_from_property(*e, *cal);
    // DURATION is used only when DTEND is absent or didn't read, and it needs a start to count
    // from.
    if (!inv.end && inv.start)
        if (const IcalProperty* d = event->first("DURATION")) inv.end = end_from_duration(*inv.start, d->value);
    if (const IcalProperty* o = event->first("ORGANIZER")) inv.organizer = cal_person_from_property(*o);
    // An attendee that doesn't read is left out without failing the invitation.
    for (const auto& p : event->properties)
        if (p.name == "ATTENDEE")
            if (auto person = cal_person_from_property(p)) inv.attendees.push_back(std::move(*person));
    const IcalProperty* status = event->first("STATUS");
    inv.cancelled = (status && ascii_iequals(trim_unicode_whitespace(status->value), "CANCELLED")) ||
                    inv.method == "CANCEL";
    inv.recurring = event->first("RRULE") != nullptr;
    inv.ics = std::string(text);
    inv.comment = ical_property_text(*event, "COMMENT");
    // Without a COMMENT, the first non-empty response comment on an attendee is taken instead.
    if (!inv.comment) {
        for (const auto& p : event->properties) {
            if (p.name != "ATTENDEE") continue;
            const std::string* c = p.param("X-RESPONSE-COMMENT");
            if (!c) continue;
            // The quotes belong to the parameter syntax and come off before the escapes inside are
            // resolved.
            std::string text_comment = ical_unescape_text(strip_outer_quotes(*c));
            if (!text_comment.empty()) {
                inv.comment = std::move(text_comment);
                break;
            }
        }
    }
    return inv;
}

}  // namespace velta::mail

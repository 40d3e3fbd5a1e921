// Dates, date-times and zones of events; our evaluation of the calendar's
// own VTIMEZONE blocks against the system's tzdata.

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>

#include "mail/calendar/cal_time.h"

namespace velta::mail {
namespace {

// Checks how event times are read from calendar text, and how UTC offsets follow from the zone
// blocks a calendar carries. Most tests wrap a few lines in a minimal calendar, parse it and
// compare the result with a table of expected values. The zone tests go further: they build
// VTIMEZONE blocks from string helpers, turn their observances into a list and compare the
// computed offset with tzdata over a span of years. Expected instants are written as civil UTC
// dates and converted to seconds since 1970, so the tables need no precomputed numbers.
constexpr std::int64_t unix_of(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    return date::sys_days{date::year{y} / m / d}.time_since_epoch().count() * 86400LL + hh * 3600 + mm * 60 + ss;
}

// A parse failure is recorded without stopping the test, and an empty component is returned.
// Callers therefore reach children with at(), which throws on that empty component, where
// operator[] would be undefined behaviour. The body must end in CRLF, because END:VCALENDAR is
// appended directly.
IcalComponent calendar(const std::string& body) {
    auto cal = ical_parse("BEGIN:VCALENDAR\r\n" + body + "END:VCALENDAR\r\n");
    EXPECT_TRUE(cal);
    return cal ? std::move(*cal) : IcalComponent{};
}

// Sends one content line through the real parser, so parameters, quoting and case reach the code
// under test as they would from a calendar. Only the first property of the event is returned.
IcalProperty prop(const std::string& line) {
    auto cal = calendar("BEGIN:VEVENT\r\n" + line + "\r\nEND:VEVENT\r\n");
    return cal.children.at(0).properties.at(0);
}

// Both onsets are local times in the offset being left: 03:00 at +0200 and 02:00 at +0100 are each
// 01:00 UTC. With a start in 1601, the yearly rules cover every date used here.
const std::string kRomance =
    "BEGIN:VTIMEZONE\r\nTZID:Romance Standard Time\r\n"
    "BEGIN:STANDARD\r\nDTSTART:16010101T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
    "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";

TEST(CalTime, Values) {
    // The three blocks cover different outcomes: one with usable rules, one that names its real
    // zone through X-LIC-LOCATION, and one whose only observance has an unreadable DTSTART. The
    // last still gives a local time and a zone name, but no UTC instant.
    const IcalComponent cal = calendar(kRomance +
                                       "BEGIN:VTIMEZONE\r\nTZID:Customized Time Zone\r\nX-LIC-LOCATION:Europe/Zurich\r\n"
                                       "BEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n"
                                       "END:VTIMEZONE\r\n"
                                       "BEGIN:VTIMEZONE\r\nTZID:Empty Zone\r\nBEGIN:STANDARD\r\nDTSTART:x\r\n"
                                       "TZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n");
    struct Case {
        std::string line;
        std::optional<CalTime> time;
    };
    // An all-day value has neither an instant nor a zone, even when the property carries a TZID.
    const CalTime day{std::nullopt, "2024-03-15", std::nullopt, true};
    // A trailing Z overrides TZID. Without it, the zone block supplies the offset: 09:30 on 15
    // March precedes the last Sunday of March, so +0100 applies and UTC is 08:30, while 09:00 on 1
    // July is at +0200 and gives 07:00. Zone names map regardless of case, but the block lookup is
    // exact: "ROMANCE standard time" becomes Europe/Paris and still has no instant. In the
    // \xc3\xa9 row the eighth byte falls inside a two-byte character, so cutting at eight bytes
    // would split it.
    const Case cases[] = {
        {"DTSTART;VALUE=DATE:20240315", day},
        {"DTSTART:20240315", day},
        {"DTSTART;VALUE=date:20240315T100000", day},
        {"DTSTART;VALUE=DATE;TZID=Europe/Paris:20240315", day},
        {"DTSTART;VALUE=DATE:2024031\xc3\xa9", std::nullopt},
        {"DTSTART;VALUE=DATE-TIME:20240315", day},
        {"DTSTART:20240315T093000Z", CalTime{unix_of(2024, 3, 15, 9, 30), "2024-03-15T09:30:00", "UTC", false}},
        {"DTSTART;TZID=Romance Standard Time:20240315T093000Z",
         CalTime{unix_of(2024, 3, 15, 9, 30), "2024-03-15T09:30:00", "UTC", false}},
        {"DTSTART: 20240315T093000ZZ ", CalTime{unix_of(2024, 3, 15, 9, 30), "2024-03-15T09:30:00", "UTC", false}},
        {"DTSTART:20240315T0930", std::nullopt},
        {"DTSTART:2024-03-15T09:30:00", std::nullopt},
        {"DTSTART:20240230T093000", std::nullopt},
        {"DTSTART:20240315T253000", std::nullopt},
        {"DTSTART:2024031", std::nullopt},
        {"DTSTART:20240315T093000", CalTime{std::nullopt, "2024-03-15T09:30:00", std::nullopt, false}},
        {"DTSTART;TZID=ROMANCE standard time:20240315T093000",
         CalTime{std::nullopt, "2024-03-15T09:30:00", "Europe/Paris", false}},
        {"DTSTART;TZID=Romance Standard Time:20240315T093000",
         CalTime{unix_of(2024, 3, 15, 8, 30), "2024-03-15T09:30:00", "Europe/Paris", false}},
        {"DTSTART;TZID=\"Romance Standard Time\":20240701T090000",
         CalTime{unix_of(2024, 7, 1, 7), "2024-07-01T09:00:00", "Europe/Paris", false}},
        {"DTSTART;TZID=Romance Standard Time:20240110T090000",
         CalTime{unix_of(2024, 1, 10, 8), "2024-01-10T09:00:00", "Europe/Paris", false}},
        {"DTSTART;TZID=Customized Time Zone:20240110T090000",
         CalTime{unix_of(2024, 1, 10, 8), "2024-01-10T09:00:00", "Europe/Zurich", false}},
        {"DTSTART;TZID=Empty Zone:20240110T090000", CalTime{std::nullopt, "2024-01-10T09:00:00", "Empty Zone", false}},
    };
    for (const auto& c : cases) EXPECT_EQ(cal_time_from_property(prop(c.line), cal), c.time) << c.line;
}

TEST(CalTime, ZoneNames) {
    // These blocks have no observances, because only naming is tested. The last one has two TZID
    // lines and a location that is no real zone; whichever TZID the lookup uses, the expected name
    // for "Late Match" is the TZID itself and not that location.
    const IcalComponent cal = calendar(
        "BEGIN:VTIMEZONE\r\nTZID:Customized Time Zone\r\nX-LIC-LOCATION:Europe/Zurich\r\nEND:VTIMEZONE\r\n"
        "BEGIN:VTIMEZONE\r\nTZID:Plain Zone\r\nEND:VTIMEZONE\r\n"
        "BEGIN:VTIMEZONE\r\nTZID:Other\r\nTZID:Late Match\r\nX-LIC-LOCATION:Nowhere/Else\r\nEND:VTIMEZONE\r\n");
    // A known Windows name maps to its tzdata zone in any letter case, and a vendor prefix before
    // the zone is dropped. A TZID that nothing resolves comes back unchanged, including the empty
    // one and one with spaces.
    const std::pair<std::string, std::string> cases[] = {
        {"Romance Standard Time", "Europe/Paris"},
        {"aus eastern standard time", "Australia/Sydney"},
        {"Coordinated Universal Time", "UTC"},
        {"\"Tokyo Standard Time\"", "Asia/Tokyo"},
        {"/calendar-vendor/20050126_1/Europe/Paris", "Europe/Paris"},
        {"/America/Argentina/Buenos_Aires", "Argentina/Buenos_Aires"},
        {"America/New_York", "America/New_York"},
        {"Customized Time Zone", "Europe/Zurich"},
        {"Plain Zone", "Plain Zone"},
        {"Late Match", "Late Match"},
        {"Some Zone/With Space", "Some Zone/With Space"},
        {"", ""},
    };
    for (const auto& [tzid, name] : cases) {
        // The lookup gets the unquoted key while cal_zone_name gets the raw text, so the Tokyo row
        // also proves that cal_zone_name copes with quotes by itself.
        std::string_view key = strip_outer_quotes(tzid);
        EXPECT_EQ(cal_zone_name(tzid, find_zone_definition(cal, key)), name) << tzid;
    }
}

TEST(CalTime, UtcOffsets) {
    // The sign is optional and seconds may follow the minutes: +013045 is 3600 + 1800 + 45 = 5445.
    // Digits are taken at face value without a range check, so +9999 is accepted. Hours alone, a
    // colon or a letter make the whole value unreadable.
    const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
        {"+0100", 3600}, {"-0430", -16200}, {"+013045", 5445}, {" 0000 ", 0}, {"+9999", 99 * 3600 + 99 * 60},
        {"+01", std::nullopt}, {"+01:00", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt},
        {"+01a0", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(ical_parse_utc_offset(text), seconds) << text;
}

TEST(CalTime, Observances) {
    // The block has no TZID, since an observance is read from its own component alone. The two
    // at(0) calls step from the calendar to the VTIMEZONE and then to its STANDARD child.
    auto observance = [](const std::string& lines) {
        auto cal = calendar("BEGIN:VTIMEZONE\r\nBEGIN:STANDARD\r\n" + lines + "END:STANDARD\r\nEND:VTIMEZONE\r\n");
        return tz_observance_from_component(cal.children.at(0).children.at(0));
    };
    // An observance needs both a DTSTART and a readable TZOFFSETTO; without either there is
    // nothing to apply.
    EXPECT_FALSE(observance("TZOFFSETTO:+0100\r\n"));
    EXPECT_FALSE(observance("DTSTART:19700101T000000\r\nTZOFFSETTO:1h\r\n"));
    auto o = observance("DTSTART:19700101T000000Z\r\nTZOFFSETTO:+0100\r\nTZOFFSETFROM:bad\r\n"
                        "RDATE:20240331T020000,20250330,x,20260329T020000Z\r\nRDATE:20270328T020000\r\n");
    ASSERT_TRUE(o);
    // TZOFFSETFROM is unreadable here, so the value falls back to TZOFFSETTO, +0100.
    EXPECT_EQ(o->offset_from, 3600);
    // Five values are listed over two RDATE lines. Those that can't be used, such as x, are
    // skipped one by one and don't cost the observance its other dates.
    EXPECT_EQ(o->rdates.size(), 3u);
    EXPECT_FALSE(o->rule);

    // Weekdays count from Monday as 0 to Sunday as 6. A negative ordinal counts from the end of
    // the month, so -1 with weekday 6 is the last Sunday.
    struct RuleCase {
        std::string rrule;
        bool has_rule;
        std::int32_t ordinal;
        std::uint32_t weekday;
        bool has_until;
    };
    // A rule needs a readable BYMONTH and BYDAY; FREQ may be missing. Part names match in any
    // case, but weekday codes must be upper case, so 1su gives no rule. Of several weekdays or
    // repeated BYDAY parts the first counts, and an unreadable ordinal, as in xSU, becomes 1. A
    // date-only UNTIL is ignored while the rule itself stays.
    const RuleCase rules[] = {
        {"FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10", true, -1, 6, false},
        {"byday=+2MO;bymonth=+3;UNTIL=20061029T010000Z", true, 2, 0, true},
        {"BYMONTH=3;BYDAY=SU;BYMONTHDAY=8,9,10,11,12,13,14", true, 1, 6, false},
        {"BYMONTH=3;BYDAY=SA,SU", true, 1, 5, false},
        {"BYMONTH=3;BYDAY=xSU", true, 1, 6, false},
        {"BYMONTH=3;BYDAY=1su", false, 0, 0, false},
        {"BYMONTH=3;BYDAY=S", false, 0, 0, false},
        {"BYMONTH=x;BYDAY=SU", false, 0, 0, false},
        {"BYDAY=SU", false, 0, 0, false},
        {"BYMONTH=3;BYDAY=SU;UNTIL=20061029", true, 1, 6, false},
        {"BYMONTH=3;BYMONTH=4;BYDAY=1SU;BYDAY=2MO", true, 1, 6, false},
    };
    for (const auto& r : rules) {
        auto obs = observance("DTSTART:19700101T000000\r\nTZOFFSETTO:+0100\r\nRRULE:" + r.rrule + "\r\n");
        ASSERT_TRUE(obs) << r.rrule;
        ASSERT_EQ(obs->rule.has_value(), r.has_rule) << r.rrule;
        // The remaining columns are only fillers for such rows, and reading through the empty
        // optional would be undefined.
        if (!r.has_rule) continue;
        EXPECT_EQ(obs->rule->weekday, r.weekday) << r.rrule;
        EXPECT_EQ(obs->rule->until.has_value(), r.has_until) << r.rrule;
        // When BYMONTHDAY is given, the listed days pick the date, so the ordinal in the table is
        // not compared.
        if (obs->rule->month_days.empty()) {
            EXPECT_EQ(obs->rule->ordinal, r.ordinal) << r.rrule;
        }
    }
}

TEST(CalTime, OffsetEdges) {
    // Neither observance of Leap has a TZOFFSETFROM. Its January rule sets +0000 on the first
    // Monday, and its February rule sets +0100 only in years with a fifth Sunday.
    const IcalComponent cal = calendar(
        "BEGIN:VTIMEZONE\r\nTZID:Late\r\nBEGIN:STANDARD\r\nDTSTART:20300101T000000\r\nTZOFFSETFROM:-0500\r\n"
        "TZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
        "BEGIN:VTIMEZONE\r\nTZID:Leap\r\nBEGIN:STANDARD\r\nDTSTART:20000101T000000\r\nTZOFFSETTO:+0000\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=1;BYDAY=1MO\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:20000101T020000\r\nTZOFFSETTO:+0100\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=2;BYDAY=5SU\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n");
    auto utc = [&](const std::string& line) { return cal_time_from_property(prop(line), cal)->utc; };
    // Before the only onset, the offset in force is the one it changes from.
    EXPECT_EQ(utc("DTSTART;TZID=Late:20240101T120000"), unix_of(2024, 1, 1, 17));
    // February 2026 has four Sundays: no onset; February 2004 has five.
    EXPECT_EQ(utc("DTSTART;TZID=Leap:20260301T120000"), unix_of(2026, 3, 1, 12));
    // 29 February 2004 is that fifth Sunday, so +0100 holds on 1 March and noon is 11:00 UTC. In
    // 2026 the onset of 5 January still applies, and noon stays 12:00.
    EXPECT_EQ(utc("DTSTART;TZID=Leap:20040301T120000"), unix_of(2004, 3, 1, 11));
}

// Offsets of our engine against tzdata, hour by hour over `years`, at every
// local time that exists once; an ambiguous one must get the earlier offset.
void expect_agrees_with_tzdata(const std::string& vtimezone, const std::string& tzid, const std::string& zone,
                               int from_year, int to_year) {
    const IcalComponent cal = calendar(vtimezone);
    // The result points into cal, which has to stay alive while its children are read.
    const IcalComponent* def = find_zone_definition(cal, tzid);
    // A failed ASSERT leaves only this helper; the calling test goes on to its next zone.
    ASSERT_TRUE(def) << tzid;
    std::vector<TzObservance> obs;
    for (const auto& c : def->children)
        if (auto o = tz_observance_from_component(c)) obs.push_back(*o);
    const date::time_zone* tz = date::locate_zone(zone);
    int mismatches = 0;
    // The same two numbers bound local times in the hourly loop and UTC instants in the transition
    // loop. The last year is included.
    const std::int64_t begin = unix_of(from_year, 1, 1);
    const std::int64_t end = unix_of(to_year + 1, 1, 1);
    auto check = [&](std::int64_t local) {
        const date::local_seconds ls{std::chrono::seconds{local}};
        const auto info = tz->get_info(ls);
        // A local time inside the spring gap has no right answer to compare with.
        if (info.result == date::local_info::nonexistent) return;
        // For a local time that occurs twice, first is the offset before the change: 02:30 on 27
        // October 2024 in Paris must give +0200.
        const auto want = static_cast<std::int32_t>(info.first.offset.count());
        const auto got = tz_offset_at(obs, local);
        // An empty result differs from any offset and so counts as a mismatch. The increment runs
        // for every mismatch, but only the first five are printed, which keeps a broken rule from
        // flooding the log; the total is checked at the end.
        if (got != want && ++mismatches <= 5)
            ADD_FAILURE() << zone << " at " << format_local_date_time(local) << ": ours "
                          << (got ? std::to_string(*got) : "none") << ", tzdata " << want;
    };
    for (std::int64_t t = begin; t < end; t += 3600) check(t);
    // Each side of every transition, to the second.
    for (auto t = tz->get_info(date::sys_seconds{std::chrono::seconds{begin}}); t.end.time_since_epoch().count() < end;
         t = tz->get_info(t.end)) {
        // Periods are half-open, so looking up t.end itself yields the period that starts there.
        const std::int64_t at = t.end.time_since_epoch().count();
        const auto after = tz->get_info(t.end);
        // For Paris on 31 March 2024 these are 01:59:59, 03:00:00, 03:00:01 and 02:00:00, the last
        // of which doesn't exist and is skipped. On 27 October they are 02:59:59, 02:00:00 and
        // 02:00:01, all ambiguous, and 03:00:00, the first second that is only winter time.
        for (std::int64_t local : {at + t.offset.count() - 1, at + after.offset.count(), at + after.offset.count() + 1,
                                   at + t.offset.count()})
            check(local);
    }
    EXPECT_EQ(mismatches, 0) << zone;
}

std::string zone_block(const std::string& tzid, const std::string& observances) {
    return "BEGIN:VTIMEZONE\r\nTZID:" + tzid + "\r\n" + observances + "END:VTIMEZONE\r\n";
}

// The start is local time in the from offset. Any extra lines must end in CRLF, because END
// follows them directly.
std::string observance(const std::string& kind, const std::string& start, const std::string& from,
                       const std::string& to, const std::string& extra) {
    return "BEGIN:" + kind + "\r\nDTSTART:" + start + "\r\nTZOFFSETFROM:" + from + "\r\nTZOFFSETTO:" + to + "\r\n" +
           extra + "END:" + kind + "\r\n";
}

TEST(CalTime, RealZonesAgreeWithTzdata) {
    const std::string paris =
        observance("DAYLIGHT", "19810329T020000", "+0100", "+0200", "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n") +
        observance("STANDARD", "19961027T030000", "+0200", "+0100", "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n");
    // The comparison starts in 1997 because the October rule begins in 1996; earlier years are not
    // described by this block.
    expect_agrees_with_tzdata(zone_block("Europe/Paris", paris), "Europe/Paris", "Europe/Paris", 1997, 2030);
    // The block is found by the TZID as written, while tzdata is asked for the real zone name. The
    // same rules must work under a Windows name and under a vendor prefix.
    expect_agrees_with_tzdata(zone_block("Romance Standard Time", paris), "Romance Standard Time", "Europe/Paris",
                              2015, 2026);
    expect_agrees_with_tzdata(zone_block("/calendar-vendor/20050126_1/Europe/Paris", paris),
                              "/calendar-vendor/20050126_1/Europe/Paris", "Europe/Paris", 2015, 2026);

    const std::string new_york =
        observance("DAYLIGHT", "20070311T020000", "-0500", "-0400", "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\n") +
        observance("STANDARD", "20071104T020000", "-0400", "-0500", "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\n");
    expect_agrees_with_tzdata(zone_block("America/New_York", new_york), "America/New_York", "America/New_York", 2008,
                              2030);

    // In the southern hemisphere January lies in daylight time, so the offset at the start of a
    // year comes from an onset in the previous October. The range therefore starts in 2009, after
    // the onset of 5 October 2008.
    const std::string sydney =
        observance("STANDARD", "20080406T030000", "+1100", "+1000", "RRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=1SU\r\n") +
        observance("DAYLIGHT", "20081005T020000", "+1000", "+1100", "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=1SU\r\n");
    expect_agrees_with_tzdata(zone_block("AUS Eastern Standard Time", sydney), "AUS Eastern Standard Time",
                              "Australia/Sydney", 2009, 2030);

    // A single onset with equal offsets and no rule has to hold for all later years.
    const std::string kolkata = observance("STANDARD", "19700101T000000", "+0530", "+0530", "TZNAME:IST\r\n");
    expect_agrees_with_tzdata(zone_block("Asia/Kolkata", kolkata), "Asia/Kolkata", "Asia/Kolkata", 1990, 2030);

    // Transitions listed one by one, as some producers write them.
    const std::string listed =
        observance("DAYLIGHT", "20230326T020000", "+0100", "+0200",
                   "RDATE:20240331T020000,20250330T020000\r\nRDATE:20260329T020000\r\n") +
        observance("STANDARD", "20221030T030000", "+0200", "+0100",
                   "RDATE:20231029T030000,20241027T030000,20251026T030000\r\nRDATE:20261025T030000\r\n");
    // 2026 is the last listed year. From 28 March 2027 tzdata would move to +0200 while this block
    // stays at +0100.
    expect_agrees_with_tzdata(zone_block("Europe/Paris", listed), "Europe/Paris", "Europe/Paris", 2023, 2026);
}

TEST(CalTime, WeekdayWithMonthDaysIsTheWeekdayOnThoseDays) {
    // The last Sunday written as the Sunday among days 25..31. Read as "the
    // fourth Sunday", a March with five Sundays (2024, 2026, 2029) is a week off.
    const std::string paris =
        observance("DAYLIGHT", "19810329T020000", "+0100", "+0200",
                   "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=SU;BYMONTHDAY=25,26,27,28,29,30,31\r\n") +
        observance("STANDARD", "19961027T030000", "+0200", "+0100",
                   "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=SU;BYMONTHDAY=25,26,27,28,29,30,31\r\n");
    expect_agrees_with_tzdata(zone_block("Europe/Paris", paris), "Europe/Paris", "Europe/Paris", 2020, 2030);
    // Counted from the end of the month, and as the second Sunday.
    const std::string from_end =
        observance("DAYLIGHT", "19810329T020000", "+0100", "+0200",
                   "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=SU;BYMONTHDAY=-7,-6,-5,-4,-3,-2,-1\r\n") +
        observance("STANDARD", "19961027T030000", "+0200", "+0100",
                   "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=SU;BYMONTHDAY=-1,-2,-3,-4,-5,-6,-7\r\n");
    expect_agrees_with_tzdata(zone_block("Europe/Paris", from_end), "Europe/Paris", "Europe/Paris", 2020, 2030);
    // A second Sunday always falls on days 8 to 14 and a first on days 1 to 7, so these rules
    // equal 2SU and 1SU.
    const std::string second =
        observance("DAYLIGHT", "20070311T020000", "-0500", "-0400",
                   "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=SU;BYMONTHDAY=8,9,10,11,12,13,14\r\n") +
        observance("STANDARD", "20071104T020000", "-0400", "-0500",
                   "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=SU;BYMONTHDAY=1,2,3,4,5,6,7\r\n");
    expect_agrees_with_tzdata(zone_block("America/New_York", second), "America/New_York", "America/New_York", 2008,
                              2030);

    // March 2026: the last Sunday is the 29th, not the 22nd.
    const IcalComponent cal = calendar(zone_block("Europe/Paris", paris));
    // The 25th lies between the two candidate Sundays: +0100 gives 11:00 UTC, whereas a change on
    // the 22nd would give 10:00.
    EXPECT_EQ(cal_time_from_property(prop("DTSTART;TZID=Europe/Paris:20260325T120000"), cal)->utc,
              unix_of(2026, 3, 25, 11));
}

}  // namespace
}  // namespace velta::mail

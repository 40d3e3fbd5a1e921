// The invitation built from a calendar: fields, the main event, durations
// and the meeting link.

#include <gtest/gtest.h>

#include "mail/calendar/calendar_invite.h"
#include "mail/calendar/meeting_hosts.h"
#include "mail/calendar/meeting_links.h"

namespace velta::mail {
namespace {

// Checks the invitation that parse_calendar_invite builds from calendar text, and the helpers that
// recognise and pick a meeting link. The invitation tests assemble a calendar from small string
// builders, parse it once per table row and compare single fields. The link tests first try host
// matching and URL extraction on their own, then the choice between several properties of one
// event. Rows that differ in one detail show which source wins when several are present or one
// can't be used.
std::string cal(const std::string& head, const std::string& events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + head + events + "END:VCALENDAR\r\n";
}

// Each line passed in must end in CRLF, since END:VEVENT is appended directly; an empty string is
// fine.
std::string event(const std::string& lines) { return "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n"; }

TEST(CalendarInvite, ReadsTheMainEvent) {
    // The moved occurrence comes first on purpose: taking the first event would give the summary
    // "Moved one". The event without a RECURRENCE-ID is the main one wherever it stands.
    const std::string text = cal("METHOD:request\r\n",
                                 event("UID:series@x\r\nRECURRENCE-ID:20240322T090000Z\r\nSUMMARY:Moved one\r\n") +
                                     event("UID: series@x \r\nSEQUENCE:+3\r\nSUMMARY:Weekly\\, sync\r\n"
                                           "LOCATION:Room 4\r\nDESCRIPTION:Agenda\\nTwo\r\n"
                                           "DTSTART:20240315T090000Z\r\nDTEND:20240315T100000Z\r\n"
                                           "RRULE:FREQ=WEEKLY\r\nSTATUS:confirmed\r\n"
                                           "ORGANIZER;CN=Boss:mailto:boss@x.example\r\n"
                                           "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:me@x.example\r\n"
                                           "ATTENDEE:no-address\r\nATTENDEE;CN=B:mailto:b@x.example\r\n"
                                           "BEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\n"));
    auto inv = parse_calendar_invite(text, "PUBLISH");
    ASSERT_TRUE(inv);
    // The METHOD line in the calendar wins over the "PUBLISH" argument and is put in upper case.
    EXPECT_EQ(inv->method, "REQUEST");
    EXPECT_EQ(inv->uid, "series@x");
    EXPECT_EQ(inv->sequence, 3u);
    EXPECT_EQ(inv->recurrence_id, std::nullopt);
    EXPECT_EQ(inv->summary, "Weekly, sync");
    EXPECT_EQ(inv->location, "Room 4");
    EXPECT_EQ(inv->description, "Agenda\nTwo");
    EXPECT_EQ(inv->start, (CalTime{1710493200, "2024-03-15T09:00:00", "UTC", false}));
    EXPECT_EQ(inv->end, (CalTime{1710496800, "2024-03-15T10:00:00", "UTC", false}));
    EXPECT_EQ(inv->organizer, (CalPerson{"boss@x.example", "Boss", std::nullopt}));
    ASSERT_EQ(inv->attendees.size(), 2u);
    EXPECT_EQ(inv->attendees[0], (CalPerson{"me@x.example", std::nullopt, "NEEDS-ACTION"}));
    EXPECT_EQ(inv->attendees[1].email, "b@x.example");
    EXPECT_TRUE(inv->recurring);
    EXPECT_FALSE(inv->cancelled);
    // The source text is kept exactly as it came in, not written anew from the parsed fields.
    EXPECT_EQ(inv->ics, text);
    EXPECT_EQ(inv->conference_url, std::nullopt);
    EXPECT_EQ(inv->comment, std::nullopt);

    // Only an override: it is the event, with its recurrence id.
    auto only = parse_calendar_invite(cal("", event("UID:u\r\nRECURRENCE-ID;TZID=X: 20240322T090000 \r\n")), {});
    ASSERT_TRUE(only);
    // The recurrence id is the trimmed text of the property; the zone X is not applied to it.
    EXPECT_EQ(only->recurrence_id, "20240322T090000");
    EXPECT_FALSE(only->recurring);
}

TEST(CalendarInvite, FieldRules) {
    // The third field stands for a method passed alongside the calendar. An ASSERT inside check
    // leaves only that lambda, so the rows after a failure still run.
    struct Case {
        std::string head;
        std::string lines;
        std::optional<std::string_view> param;
        std::function<void(const std::optional<CalendarInvite>&)> check;
    };
    // The expected method is captured by value because the returned lambda outlives this call.
    auto method_is = [](std::string m) {
        return [m](const std::optional<CalendarInvite>& i) { ASSERT_TRUE(i); EXPECT_EQ(i->method, m); };
    };
    auto none = [](const std::optional<CalendarInvite>& i) { EXPECT_FALSE(i); };
    // The method argument counts only when the calendar has no METHOD line; an empty METHOD still
    // wins and yields "". A missing or blank UID means no invitation. 4294967296 is 2^32, one more
    // than 32 bits hold, so the sequence falls back to 0 as it does for text and negatives. Only
    // RRULE makes an event recurring, not RDATE. Fields that are blank after unescaping count as
    // absent, and a blank COMMENT gives way to the first non-empty attendee comment.
    const Case cases[] = {
        {"", "UID:u\r\n", std::nullopt, method_is("PUBLISH")},
        {"METHOD:request\r\n", "UID:u\r\n", std::nullopt, method_is("REQUEST")},
        {"", "UID:u\r\n", "Request", method_is("REQUEST")},
        {"METHOD:\r\n", "UID:u\r\n", "REQUEST", method_is("")},
        {"", "", std::nullopt, none},
        {"", "UID:   \r\n", std::nullopt, none},
        {"", "SUMMARY:x\r\n", std::nullopt, none},
        {"", "UID:u\r\nSTATUS: Cancelled \r\n", std::nullopt,
         [](auto& i) { ASSERT_TRUE(i); EXPECT_TRUE(i->cancelled); }},
        {"METHOD:CANCEL\r\n", "UID:u\r\n", std::nullopt, [](auto& i) { ASSERT_TRUE(i); EXPECT_TRUE(i->cancelled); }},
        {"METHOD:REQUEST\r\n", "UID:u\r\nSTATUS:CANCELED\r\n", std::nullopt,
         [](auto& i) { ASSERT_TRUE(i); EXPECT_FALSE(i->cancelled); }},
        {"", "UID:u\r\nSEQUENCE:-1\r\n", std::nullopt, [](auto& i) { ASSERT_TRUE(i); EXPECT_EQ(i->sequence, 0u); }},
        {"", "UID:u\r\nSEQUENCE:two\r\n", std::nullopt, [](auto& i) { ASSERT_TRUE(i); EXPECT_EQ(i->sequence, 0u); }},
        {"", "UID:u\r\nSEQUENCE:4294967296\r\n", std::nullopt,
         [](auto& i) { ASSERT_TRUE(i); EXPECT_EQ(i->sequence, 0u); }},
        {"", "UID:u\r\nRDATE:20240101T000000Z\r\n", std::nullopt,
         [](auto& i) { ASSERT_TRUE(i); EXPECT_FALSE(i->recurring); }},
        {"", "UID:u\r\nSUMMARY:  \r\nLOCATION:\\n\r\n", std::nullopt,
         [](auto& i) { ASSERT_TRUE(i); EXPECT_FALSE(i->summary); EXPECT_FALSE(i->location); }},
        {"", "UID:u\r\nCOMMENT: \r\nATTENDEE:mailto:a@x\r\nATTENDEE;X-RESPONSE-COMMENT=\"\":mailto:b@x\r\n"
             "ATTENDEE;X-RESPONSE-COMMENT=\"Je serai en retard\":mailto:c@x\r\n",
         std::nullopt, [](auto& i) { ASSERT_TRUE(i); EXPECT_EQ(i->comment, "Je serai en retard"); }},
        {"", "UID:u\r\nCOMMENT:Moved\\, sorry\r\nATTENDEE;X-RESPONSE-COMMENT=x:mailto:c@x\r\n", std::nullopt,
         [](auto& i) { ASSERT_TRUE(i); EXPECT_EQ(i->comment, "Moved, sorry"); }},
    };
    for (const auto& c : cases) {
        // The checks sit in shared lambdas, so without this trace a failure wouldn't show which
        // row it belongs to.
        SCOPED_TRACE(c.head + c.lines);
        c.check(parse_calendar_invite(cal(c.head, event(c.lines)), c.param));
    }
    // A bare VEVENT without the enclosing VCALENDAR is no invitation.
    EXPECT_FALSE(parse_calendar_invite("BEGIN:VEVENT\r\nUID:u\r\nEND:VEVENT\r\n", {}));
}

TEST(CalendarInvite, EndFromDuration) {
    struct Case {
        std::string start;
        std::string end_line;  // DTEND and DURATION lines
        std::optional<CalTime> end;
    };
    const std::int64_t s = 1710493200;  // 2024-03-15T09:00:00Z
    // A readable DTEND wins, even a date after a timed start; an unreadable one leaves the end to
    // DURATION. P1DT2H3M4S5 is 86400 + 7200 + 180 + 4 = 93784 seconds, and the final 5 without a
    // unit is ignored. PT is a length of zero, but PTH lacks its number and is refused. P5000000D
    // would end some 13,700 years later, beyond a four-digit year, so there is no end. All-day
    // events move by whole days: 36 hours add one, 12 hours add none. Without a zone block, the
    // Paris end still has its local time but no instant.
    const Case cases[] = {
        {"DTSTART:20240315T090000Z", "DURATION:PT1H30M", CalTime{s + 5400, "2024-03-15T10:30:00", "UTC", false}},
        {"DTSTART:20240315T090000Z", "DURATION:-PT15M", CalTime{s - 900, "2024-03-15T08:45:00", "UTC", false}},
        {"DTSTART:20240315T090000Z", "DURATION:PT", CalTime{s, "2024-03-15T09:00:00", "UTC", false}},
        {"DTSTART:20240315T090000Z", "DURATION:PTH", std::nullopt},
        {"DTSTART:20240315T090000Z", "DURATION:P1W", CalTime{s + 604800, "2024-03-22T09:00:00", "UTC", false}},
        {"DTSTART:20240315T090000Z", "DURATION:P1DT2H3M4S5",
         CalTime{s + 93784, "2024-03-16T11:03:04", "UTC", false}},
        {"DTSTART:20240315T090000Z", "DURATION:P99999999999999999999D", std::nullopt},
        {"DTSTART:20240315T090000Z", "DURATION:PT9223372036854775S", std::nullopt},
        {"DTSTART:20240315T090000Z", "DURATION:P5000000D", std::nullopt},
        {"DTSTART;VALUE=DATE:20240315", "DURATION:P1D", CalTime{std::nullopt, "2024-03-16", std::nullopt, true}},
        {"DTSTART;VALUE=DATE:20240315", "DURATION:PT36H", CalTime{std::nullopt, "2024-03-16", std::nullopt, true}},
        {"DTSTART;VALUE=DATE:20240315", "DURATION:PT12H", CalTime{std::nullopt, "2024-03-15", std::nullopt, true}},
        {"DTSTART;TZID=Europe/Paris:20240315T090000", "DURATION:PT1H",
         CalTime{std::nullopt, "2024-03-15T10:00:00", "Europe/Paris", false}},
        {"DTSTART:20240315T090000Z", "DTEND:garbage\r\nDURATION:PT1H",
         CalTime{s + 3600, "2024-03-15T10:00:00", "UTC", false}},
        {"DTSTART:20240315T090000Z", "DTEND:20240316\r\nDURATION:PT1H",
         CalTime{std::nullopt, "2024-03-16", std::nullopt, true}},
        {"", "DURATION:PT1H", std::nullopt},
    };
    for (const auto& c : cases) {
        // The row without a start leaves a blank line in the event, which the parser has to
        // tolerate for the assertion below to hold.
        auto inv = parse_calendar_invite(cal("", event("UID:u\r\n" + c.start + "\r\n" + c.end_line + "\r\n")), {});
        ASSERT_TRUE(inv) << c.end_line;
        EXPECT_EQ(inv->end, c.end) << c.start << " " << c.end_line;
    }
}

TEST(MeetingLinks, KnownHosts) {
    // Pins the size of the host table, so adding or removing a host also means revisiting the rows
    // below, whose first eleven each use a different service.
    ASSERT_EQ(meeting_hosts().size(), 11u);
    // A host matches in any letter case, exactly or as a subdomain after a dot, so acme.zoom.us
    // passes and notzoom.us doesn't. Port and user name are not split off, which is why
    // zoom.us:443/j/1 fails. A /call/ path is enough on any host, and that lets zoom.us:443/call/1
    // through. Known names in the query or fragment don't count.
    const std::pair<std::string, bool> cases[] = {
        {"https://meet.google.com/abc-defg-hij", true},
        {"https://TEAMS.microsoft.com/l/meetup-join/x", true},
        {"https://teams.live.com/meet/9", true},
        {"https://acme.zoom.us/j/123?pwd=x", true},
        {"https://meet.jit.si/Room", true},
        {"https://whereby.com/room", true},
        {"https://acme.webex.com/meet/x", true},
        {"https://global.gotomeeting.com/join/1", true},
        {"https://meet.goto.com/1", true},
        {"https://bluejeans.com/1", true},
        {"https://8x8.vc/acme/room", true},
        {"https://notzoom.us/j/1", false},
        {"https://zoom.us.evil.example/j/1", false},
        {"https://zoom.us:443/j/1", false},
        {"https://zoom.us:443/call/1", true},
        {"https://chat.example/call/xyz", true},
        {"https://user@zoom.us/j/1", false},
        {"zoom.us/j/1", true},
        {"https://evil.example/?u=https://zoom.us/j", false},
        {"https://example.com#zoom.us", false},
    };
    for (const auto& [url, meeting] : cases) EXPECT_EQ(is_meeting_url(url), meeting) << url;
}

TEST(MeetingLinks, UrlsInText) {
    using Urls = std::vector<std::string>;
    const std::pair<std::string, Urls> cases[] = {
        {"Join (https://teams.microsoft.com/l/x).", {"https://teams.microsoft.com/l/x"}},
        {"<https://a.example/p> and \"http://b.example\"", {"https://a.example/p", "http://b.example"}},
        {"HTTPS://upper.example/ no", {}},
        {"httpx http:/ https://c.example/a;b;]", {"https://c.example/a;b"}},
        {"https://d.example/\xc2\xa0next", {"https://d.example/"}},
        {"x https://e.example/'quoted'", {"https://e.example/"}},
        {"", {}},
    };
    for (const auto& [text, urls] : cases) EXPECT_EQ(extract_urls(text), urls) << text;
}

TEST(MeetingLinks, ChoosingTheLink) {
    // A dedicated conference property comes before LOCATION, but other.example is passed over for
    // a known host in the description, and a Teams value without a scheme is skipped. A LOCATION
    // that is nothing but a URL serves as a last resort on an unknown host; with other text around
    // it, it is ignored. Only the first X-GOOGLE-CONFERENCE is read, so an empty one hides a later
    // one.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"X-GOOGLE-CONFERENCE:https://meet.google.com/a\r\nLOCATION:https://zoom.us/j/1\r\n",
         "https://meet.google.com/a"},
        {"X-MICROSOFT-ONLINEMEETINGEXTERNALLINK:https://other.example/m\r\n"
         "DESCRIPTION:Join: <https://teams.microsoft.com/l/meetup-join/19%3a>\r\n",
         "https://teams.microsoft.com/l/meetup-join/19%3a"},
        {"X-MICROSOFT-SKYPETEAMSMEETINGURL:teams.microsoft.com/l/x\r\nURL:https://zoom.us/j/9).\r\n",
         "https://zoom.us/j/9"},
        {"LOCATION:https://rooms.example/r/1\r\n", "https://rooms.example/r/1"},
        {"LOCATION:Room 4 https://rooms.example/r/1\r\n", std::nullopt},
        {"LOCATION:Room 4\r\nDESCRIPTION:https://acme.zoom.us/j/5 or https://meet.jit.si/x\r\n",
         "https://acme.zoom.us/j/5"},
        {"LOCATION:https://rooms.example/r/1\r\nDESCRIPTION:https://meet.jit.si/x\r\n", "https://meet.jit.si/x"},
        {"X-GOOGLE-CONFERENCE:\r\nX-GOOGLE-CONFERENCE:https://meet.google.com/late\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [lines, url] : cases) {
        auto inv = parse_calendar_invite(cal("", event("UID:u\r\n" + lines)), {});
        ASSERT_TRUE(inv) << lines;
        EXPECT_EQ(inv->conference_url, url) << lines;
    }
}

}  // namespace
}  // namespace velta::mail

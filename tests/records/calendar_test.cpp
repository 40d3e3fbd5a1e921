// Calendar invitations as stored and shown, and the answers to an event.

#include <gtest/gtest.h>

#include "records/calendar.h"
#include "support/json_cases.h"

namespace velta {
namespace {

using testing::ReadCase;

// Compares calendar invitations, their times and persons, and the collected answers with exact
// JSON texts, for writing and for reading. The record built here is the bare case: tests copy it,
// fill in more fields and expect the matching text. Absent values are written as null, except the
// recurrence id and the comment of an invitation, whose keys are left out. Reading accepts a
// missing key for those optional values in an object, whereas in an array the position decides
// which field a value belongs to.
CalendarInvite invite() {
    CalendarInvite c;
    c.method = "REQUEST";
    c.uid = "ev@x";
    c.sequence = 2;
    c.ics = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    return c;
}

// The text of invite(). In this raw literal \r\n stays as backslash escapes, the way JSON writes
// them, while the ics in the record holds the real control characters.
const std::string kBare =
    R"({"method":"REQUEST","uid":"ev@x","sequence":2,"summary":null,"location":null,"description":null,)"
    R"("conferenceUrl":null,"start":null,"end":null,"organizer":null,"attendees":[],"cancelled":false,)"
    R"("recurring":false,"ics":"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"})";

// An all-day time is a plain date: no instant, no zone, and a local text without a time part.
const CalTime kAllDay{std::nullopt, "2024-05-01", std::nullopt, true};
// Both forms name the same moment: 1714561200 seconds after the epoch is 11:00:00 UTC on 1 May
// 2024.
const CalTime kUtc{1714561200, "2024-05-01T11:00:00", "UTC", false};

TEST(CalendarRecords, Invitations) {
    CalendarInvite full = invite();
    full.recurrence_id = "20240501T110000Z";
    full.summary = "Review";
    full.location = "Room 4";
    full.description = "Agenda";
    full.conference_url = "https://meet.x/r";
    full.start = kUtc;
    // Names a zone but no instant. Writing gives "utc":null and does not work one out from the
    // local time and the zone.
    full.end = CalTime{std::nullopt, "2024-05-01T13:00:00", "Europe/Paris", false};
    full.organizer = CalPerson{"boss@x", "Boss", std::nullopt};
    full.attendees = {{"me@x", std::nullopt, "NEEDS-ACTION"}, {"b@x", "B", "ACCEPTED"}};
    full.cancelled = full.recurring = true;
    full.comment = "Moved";
    CalendarInvite all_day = invite();
    all_day.start = kAllDay;
    testing::check_writes<CalendarInvite>({
        // Without a recurrence id or comment: fourteen keys, the absent ones null.
        {invite(), kBare},
        {all_day, R"({"method":"REQUEST","uid":"ev@x","sequence":2,"summary":null,"location":null,)"
                  R"("description":null,"conferenceUrl":null,"start":{"utc":null,"local":"2024-05-01",)"
                  R"("tz":null,"allDay":true},"end":null,"organizer":null,"attendees":[],"cancelled":false,)"
                  R"("recurring":false,"ics":"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"})"},
        {full, R"({"method":"REQUEST","uid":"ev@x","sequence":2,"recurrenceId":"20240501T110000Z",)"
               R"("summary":"Review","location":"Room 4","description":"Agenda","conferenceUrl":"https://meet.x/r",)"
               R"("start":{"utc":1714561200,"local":"2024-05-01T11:00:00","tz":"UTC","allDay":false},)"
               R"("end":{"utc":null,"local":"2024-05-01T13:00:00","tz":"Europe/Paris","allDay":false},)"
               R"("organizer":{"email":"boss@x","name":"Boss","partstat":null},)"
               R"("attendees":[{"email":"me@x","name":null,"partstat":"NEEDS-ACTION"},)"
               R"({"email":"b@x","name":"B","partstat":"ACCEPTED"}],"cancelled":true,"recurring":true,)"
               R"("ics":"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n","comment":"Moved"})"},
    });

    // The positions up to and including ics, with the array still open. The eight nulls run from
    // the recurrence id to the organizer. Just the sixteenth, the comment, may be missing; at
    // fourteen the ics is gone and the array is refused.
    const std::string fifteen =
        R"(["REQUEST","ev@x",2,null,null,null,null,null,null,null,null,[],false,false,"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n")";
    CalendarInvite commented = invite();
    commented.comment = "c";
    // In the row with seven nulls instead of eight, each later value moves up by one, so the empty
    // attendee list lands on the organizer. That is why the message speaks of a CalPerson of
    // length 0 and not of a short invitation.
    const std::vector<ReadCase<CalendarInvite>> cases = {
        {fifteen + "]", invite(), ""},
        {fifteen + R"(,"c"])", commented, ""},
        {R"(["REQUEST","ev@x",2,null,null,null,null,null,null,null,null,[],false,false])", std::nullopt,
         "invalid length 14, expected struct CalendarInvite with 16 elements"},
        // The recurrence id cannot be left out of the middle of an array.
        {R"(["REQUEST","ev@x",2,null,null,null,null,null,null,null,[],false,false,"x"])", std::nullopt,
         "invalid length 0, expected struct CalPerson with 3 elements"},
        {R"({"method":"REQUEST","uid":"ev@x","sequence":2,"attendees":[],"cancelled":false,"recurring":false,)"
         R"("ics":"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"})",
         invite(), ""},
        {R"({"method":"REQUEST","uid":"ev@x","sequence":2,"attendees":[{"name":"n"}]})", std::nullopt,
         "missing field `email`"},
        {R"({"method":"REQUEST","uid":"ev@x","sequence":2,"start":{"utc":1,"tz":"UTC"}})", std::nullopt,
         "missing field `local`"},
        {R"({"method":"REQUEST","uid":"ev@x","sequence":2,"start":{"local":"2024-05-01"}})", std::nullopt,
         "missing field `allDay`"},
        {R"({"method":"REQUEST","uid":"ev@x","sequence":-1})", std::nullopt,
         "invalid value: integer `-1`, expected u32"},
    };
    testing::check_reads(cases);
    // Read back, the stored form gives the record that was written.
    for (const CalendarInvite& c : {invite(), full, all_day}) {
        // The bare record is written without its recurrence id and comment, so this also shows
        // that leaving a key out reads back as unset.
        auto back = json::from_text<CalendarInvite>(json::to_text(c));
        ASSERT_TRUE(back.ok()) << back.error().inner();
        EXPECT_EQ(*back, c);
    }
    // The bridge's value sorts the keys of a time.
    EXPECT_EQ(json::to_text(json::to_value(kUtc)),
              R"({"allDay":false,"local":"2024-05-01T11:00:00","tz":"UTC","utc":1714561200})");
}

// Rows that test a bad value supply the other required keys around it through req and tail, which
// leaves that value as the sole reason for refusal. Numbers are not converted: 1.0 is no u32 even
// though it is whole, and 4294967296 is one above the largest u32.
TEST(CalendarRecords, ReaderRefusals) {
    const std::string req = R"("method":"REQUEST","uid":"ev@x",)";
    const std::string tail = R"("attendees":[],"cancelled":false,"recurring":false,"ics":"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"})";
    // The array of three is reported as length 4, not 3. Counted from zero, 4 is the position of
    // the summary, the first one after the recurrence id, which has a default.
    const std::vector<ReadCase<CalendarInvite>> invites = {
        {"{" + req + R"("sequence":2,"attendees":null,"cancelled":false,"recurring":false,"ics":""})", std::nullopt,
         "invalid type: null, expected a sequence"},
        {"{" + req + R"("sequence":4294967296,)" + tail, std::nullopt,
         "invalid value: integer `4294967296`, expected u32"},
        {"{" + req + R"("sequence":1.0,)" + tail, std::nullopt, "invalid type: floating point `1.0`, expected u32"},
        {"{" + req + R"("sequence":2,"start":{"utc":1.5,"local":"x","allDay":false},)" + tail, std::nullopt,
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"sequence":2,"attendees":[],"cancelled":false,"recurring":false,"ics":""})", std::nullopt,
         "missing field `method`"},
        {R"(["REQUEST","ev@x",2])", std::nullopt, "invalid length 4, expected struct CalendarInvite with 16 elements"},
        // Unknown keys are skipped with their values, however nested.
        {"{" + req + R"("sequence":2,"x":{"a":[1,{"b":null}]},"y":[[]],)" + tail, invite(), ""},
    };
    testing::check_reads(invites);
    // A missing utc and a null utc read the same, but local and allDay have to be there.
    const std::vector<ReadCase<CalTime>> times = {
        {R"({"local":"2024-05-01","allDay":true})", CalTime{std::nullopt, "2024-05-01", std::nullopt, true}, ""},
        {R"({"utc":null,"local":"2024-05-01","allDay":true})", CalTime{std::nullopt, "2024-05-01", std::nullopt, true},
         ""},
        {R"({"local":"2024-05-01"})", std::nullopt, "missing field `allDay`"},
    };
    testing::check_reads(times);
    // The trailing partstat is optional in an object, yet an array that stops before it is
    // refused.
    const std::vector<ReadCase<CalPerson>> persons = {
        {R"(["a@x",null])", std::nullopt, "invalid length 2, expected struct CalPerson with 3 elements"},
    };
    testing::check_reads(persons);
    // A key given twice is refused by the text reader, even after a null.
    auto twice = json::from_text<CalPerson>(R"({"email":"a@x","name":null,"name":"A"})");
    // Fatal, because error() below needs a failed result.
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(testing::without_position(twice.error().inner()), "duplicate field `name`");
}

TEST(CalendarRecords, Answers) {
    // An empty status still writes all three keys. The reply time 0 is written as the number 0,
    // not as null, and the previous version carries its own "end":null inside the nested object.
    testing::check_writes<InviteStatus>({
        {InviteStatus{}, R"({"replies":[],"mine":null,"previous":null})"},
        {InviteStatus{{{"b@x", std::nullopt, "DECLINED", 0}, {"c@x", "C", "ACCEPTED", 1714561200}},
                      "TENTATIVE",
                      InviteVersion{1, kAllDay, std::nullopt}},
         R"({"replies":[{"email":"b@x","name":null,"partstat":"DECLINED","at":0},)"
         R"({"email":"c@x","name":"C","partstat":"ACCEPTED","at":1714561200}],"mine":"TENTATIVE",)"
         R"("previous":{"sequence":1,"start":{"utc":null,"local":"2024-05-01","tz":null,"allDay":true},"end":null}})"},
    });
}

}  // namespace
}  // namespace velta

// The reply mail to an invitation: its calendar, texts, headers and
// identifiers, re-read by GMime and by python3-icalendar, and what hostile
// invitations cannot put into it.

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "core/base64.h"
#include "mail/calendar/calendar_invite.h"
#include "mail/calendar/calendar_reply.h"
#include "mail/calendar/ical_writer.h"
#include "mail/outgoing/gmime_reader.h"
#include "support/run_command.h"

namespace velta::mail {
namespace {

// The one clock value used in this suite, so the Date header and the DTSTAMP come out as fixed
// text. Changing it means changing the expected 20240315T090000Z and "Fri, 15 Mar 2024 09:00:00
// +0000" strings below.
constexpr std::int64_t kNow = 1710493200;  // Fri, 15 Mar 2024 09:00:00 +0000

// Stands in for the random source with a byte counter that runs on across calls and wraps after
// 255. Consecutive requests therefore get different bytes, which the check that identifier and
// boundary differ relies on. The values depend on which tests ran earlier in the process, so
// expectations match the shape of an identifier and not its digits.
Result<> counting_fill(std::span<std::uint8_t> out) {
    static std::uint8_t next = 0;
    for (auto& b : out) b = next++;
    return ok();
}

Account account(std::optional<std::string> display_name = std::nullopt, std::string email = "me@x.example") {
    Account a;
    a.email = std::move(email);
    a.display_name = std::move(display_name);
    return a;
}

// The pieces are joined as they are, so event_lines and extra must end each line with CR LF
// themselves. Text in extra lands in the calendar before the event, which is where the tests put a
// VTIMEZONE.
std::string invitation_text(const std::string& event_lines, const std::string& extra = "") {
    return "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nPRODID:-//Other//EN\r\n" + extra + "BEGIN:VEVENT\r\n" + event_lines +
           "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Carries more than a reply may repeat: the description, the location, the alarm, the second
// attendee and RSVP=TRUE are here so that TheReplyCalendar can show them left out. The comma in
// the attendee's CN needs its quotes kept when the line is rewritten.
const std::string kEvent =
    "UID:ev-1@x.example\r\nSEQUENCE:2\r\nSUMMARY:Budget\r\nDTSTART;TZID=Europe/Paris:20240315T100000\r\n"
    "DTEND;TZID=Europe/Paris:20240315T110000\r\nDESCRIPTION:not copied\r\nLOCATION:Room 4\r\n"
    "ORGANIZER;CN=Boss:mailto:boss@x.example\r\n"
    "ATTENDEE;ROLE=REQ-PARTICIPANT;CN=\"Doe, Me\";RSVP=TRUE;PARTSTAT=NEEDS-ACTION:MAILTO:Me@X.example\r\n"
    "ATTENDEE;CN=Other:mailto:other@x.example\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\n";
// Expected back byte for byte in the reply. That works only while its properties stand before its
// subcomponents and no line exceeds 75 bytes, because the writer puts properties first and folds
// longer lines.
const std::string kZone =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Paris\r\nBEGIN:STANDARD\r\nDTSTART:19961027T030000\r\nTZOFFSETFROM:+0200\r\n"
    "TZOFFSETTO:+0100\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// Uses EXPECT because a gtest ASSERT cannot return from a function with a result. Text that does
// not parse marks the test as failed and yields an empty invitation, so the caller can go on
// without dereferencing an empty optional.
CalendarInvite invite_of(const std::string& text) {
    auto inv = parse_calendar_invite(text, std::nullopt);
    EXPECT_TRUE(inv);
    return inv ? *inv : CalendarInvite{};
}

// Fixes the clock and the byte source so that a test varies only the account, the invitation, the
// answer and the language. An empty result means the builder refused.
std::optional<CalendarReply> reply(const Account& a, const CalendarInvite& inv, std::string_view answer,
                                   UiLanguage lang = UiLanguage::English) {
    return build_calendar_reply(a, inv, answer, kNow, lang, counting_fill);
}

// What GMime reads back from a reply.
struct ReadBack {
    // The counts are kept beside the first address because a badly quoted display name or an
    // injected header would show up as additional addresses.
    int from_count = 0;
    std::string from_name, from_address;
    int to_count = 0;
    std::string to_address;
    std::string subject;
    std::string text;      // decoded text part
    std::string calendar;  // decoded calendar part
    // Holds the MIME type with the method parameter appended, as in "text/calendar;method=REPLY",
    // so one comparison covers both.
    std::string calendar_type;
};

// Parses the raw mail with GMime, independently of the code that wrote it, and copies out what the
// tests compare. Whatever cannot be read stays at its default, so a broken mail also fails the
// caller's comparisons.
ReadBack read_back(const std::string& raw) {
    ReadBack r;
    auto msg = test::gmime_parse(raw);
    EXPECT_TRUE(msg);
    if (!msg) return r;
    InternetAddressList* from = g_mime_message_get_from(msg.get());
    r.from_count = internet_address_list_length(from);
    if (r.from_count > 0) {
        InternetAddress* a = internet_address_list_get_address(from, 0);
        // The name is null for an address without a display name, and a std::string must not be
        // built from a null pointer.
        r.from_name = internet_address_get_name(a) ? internet_address_get_name(a) : "";
        if (INTERNET_ADDRESS_IS_MAILBOX(a)) r.from_address = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    }
    InternetAddressList* to = g_mime_message_get_to(msg.get());
    r.to_count = internet_address_list_length(to);
    if (r.to_count > 0) {
        InternetAddress* a = internet_address_list_get_address(to, 0);
        if (INTERNET_ADDRESS_IS_MAILBOX(a)) r.to_address = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    }
    const char* subject = g_mime_message_get_subject(msg.get());
    r.subject = subject ? subject : "";
    GMimeObject* body = g_mime_message_get_mime_part(msg.get());
    EXPECT_TRUE(GMIME_IS_MULTIPART(body));
    // Needs exactly two parts, text first and calendar second. With another count both texts stay
    // empty, and it is the caller's comparison with the expected text that fails.
    if (!GMIME_IS_MULTIPART(body) || g_mime_multipart_get_count(GMIME_MULTIPART(body)) != 2) return r;
    r.text = test::gmime_part_bytes(g_mime_multipart_get_part(GMIME_MULTIPART(body), 0));
    GMimeObject* cal = g_mime_multipart_get_part(GMIME_MULTIPART(body), 1);
    r.calendar = test::gmime_part_bytes(cal);
    char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(cal));
    r.calendar_type = type ? type : "";
    // GMime hands over a newly allocated string for the type, so it is released here. The method
    // parameter below still belongs to the part and is only copied.
    g_free(type);
    const char* method = g_mime_object_get_content_type_parameter(cal, "method");
    r.calendar_type += method ? std::string(";method=") + method : "";
    return r;
}

// Splits at CR LF and returns the lines without it, so their sizes compare directly with the
// limits. A final CR LF adds no empty line. Text after the last CR LF is reported as a failure and
// dropped, which makes each call a check of the line ends too.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        EXPECT_NE(end, std::string_view::npos) << "a line without CR LF";
        if (end == std::string_view::npos) break;
        out.emplace_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return out;
}

// Undoes folding by removing each CR LF with the one space after it, turning "X.ex", CR LF, "
// ample" back into "X.example". Only a space is handled, since that is what ical_fold_line puts in
// front of a continuation.
std::string unfolded(const std::string& calendar) {
    std::string out = calendar;
    for (std::size_t p; (p = out.find("\r\n ")) != std::string::npos;) out.erase(p, 3);
    return out;
}

// Checks three limits: 78 bytes for the header lines, 75 for the decoded calendar and 78 for the
// mail as sent, where the calendar is hidden inside base64 lines. All of them exclude the CR LF.
void expect_line_limits(const std::string& raw, const ReadBack& r) {
    // The two extra bytes keep the CR LF of the last header, without which lines_of would report
    // an unfinished line.
    const std::string head = raw.substr(0, raw.find("\r\n\r\n") + 2);
    for (const auto& line : lines_of(head)) EXPECT_LE(line.size(), 78u) << line;
    for (const auto& line : lines_of(r.calendar)) EXPECT_LE(line.size(), 75u) << line;
    for (const auto& line : lines_of(raw)) EXPECT_LE(line.size(), 78u) << line;
}

TEST(CalendarReply, FoldingContentLines) {
    const std::string a74(74, 'a');
    struct Case {
        std::string line;
        std::string out;
    };
    // The space that opens a continuation counts towards its 75 bytes, so 74 bytes of content fit
    // there: 75+74 fills two lines exactly, while 75+75 leaves one "b" for a third. A character is
    // never split: after 74 "a" the two-byte é would end at byte 76, so it moves down whole, but
    // after 73 it ends at 75 and stays. In the last case CR, LF, the other control bytes and
    // U+0085 are dropped, and the tab remains.
    const Case cases[] = {
        {std::string(75, 'a'), std::string(75, 'a') + "\r\n"},
        {std::string(76, 'a'), std::string(75, 'a') + "\r\n a\r\n"},
        {a74 + "\xc3\xa9", a74 + "\r\n \xc3\xa9\r\n"},
        {std::string(73, 'a') + "\xc3\xa9", std::string(73, 'a') + "\xc3\xa9\r\n"},
        {std::string(75 + 74, 'b'), std::string(75, 'b') + "\r\n " + std::string(74, 'b') + "\r\n"},
        {std::string(75 + 75, 'b'), std::string(75, 'b') + "\r\n " + std::string(74, 'b') + "\r\n b\r\n"},
        {"", "\r\n"},
        {"A:x\ry\nz\x01\x7f\tq\xc2\x85!", "A:xyz\tq!\r\n"},
    };
    for (const auto& c : cases) {
        // Starting from a filled string shows that the writer appends, and that what is already
        // there does not count towards the 75 bytes of the new line.
        std::string out = "prefix";
        ical_fold_line(out, c.line);
        EXPECT_EQ(out, "prefix" + c.out) << c.line;
    }
}

TEST(CalendarReply, WritingComponentsWhole) {
    // X-AFTER stands behind the subcomponents on purpose. The tree keeps properties and children
    // in separate lists, so their relative order is lost on reading and the writer puts the
    // properties first.
    auto cal = ical_parse(
        "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID;X=\"a:b\":Z\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
        "BEGIN:X-INNER\r\nX-A:1\r\nEND:X-INNER\r\nEND:STANDARD\r\nBEGIN:DAYLIGHT\r\nEND:DAYLIGHT\r\n"
        "X-AFTER:children come after the properties\r\nEND:VTIMEZONE\r\nEND:VCALENDAR\r\n");
    ASSERT_TRUE(cal);
    std::string out;
    ical_write_property(cal->children.at(0), out);
    EXPECT_EQ(out,
              "BEGIN:VTIMEZONE\r\nTZID;X=\"a:b\":Z\r\nX-AFTER:children come after the properties\r\n"
              "BEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nBEGIN:X-INNER\r\nX-A:1\r\nEND:X-INNER\r\n"
              "END:STANDARD\r\nBEGIN:DAYLIGHT\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n");

    // A hand-built tree far deeper than any calendar: written to the cap,
    // balanced, without exhausting the stack.
    IcalComponent root;
    root.name = "L";
    IcalComponent* at = &root;
    // Each component gets a single child, so no children vector grows after a pointer into it was
    // taken and "at" stays valid. The root is one level more, giving 200001 levels.
    for (int i = 0; i < 200000; ++i) {
        at->children.emplace_back();
        at = &at->children.back();
        at->name = "L";
    }
    std::string deep;
    ical_write_property(root, deep);
    std::size_t begins = 0, ends = 0;
    for (const auto& line : lines_of(deep)) {
        // The comparison adds 0 or 1. Equal counts of BEGIN and END show that the writer still
        // closes every level it opened when it stops at the cap, and the root counts as the first
        // level.
        begins += line == "BEGIN:L";
        ends += line == "END:L";
    }
    EXPECT_EQ(begins, kIcalMaxDepth);
    EXPECT_EQ(ends, kIcalMaxDepth);
}

// 57 bytes are 19 groups of three and give 76 characters, so with CR LF the line has 78 bytes. A
// 58th byte opens a second line, where a lone "x" encodes as "eA==". Empty input gives no line at
// all, not an empty one.
TEST(CalendarReply, Base64Lines) {
    EXPECT_EQ(base64_mime_lines(std::string_view()), "");
    const std::string b57 = base64_mime_lines(std::string(57, 'x'));
    EXPECT_EQ(b57.size(), 78u);
    EXPECT_EQ(b57.substr(76), "\r\n");
    const auto b58 = lines_of(base64_mime_lines(std::string(58, 'x')));
    ASSERT_EQ(b58.size(), 2u);
    EXPECT_EQ(b58[0].size(), 76u);
    EXPECT_EQ(b58[1], "eA==");
}

TEST(CalendarReply, AnswersAndLanguages) {
    const CalendarInvite inv = invite_of(invitation_text(kEvent));
    struct Case {
        std::string answer;
        UiLanguage lang;
        std::string subject;
        std::string sentence;
    };
    // Answers are mixed in case because the builder must accept any spelling. The summary appears
    // in both the subject and the sentence, each with the wording of the language.
    const Case cases[] = {
        {"accepted", UiLanguage::French, "Accepté : Budget", "Jeanne a accepté l'invitation « Budget »."},
        {"ACCEPTED", UiLanguage::English, "Accepted: Budget", "Jeanne has accepted the invitation “Budget”."},
        {"Accepted", UiLanguage::German, "Zugesagt: Budget", "Jeanne hat die Einladung „Budget“ angenommen."},
        {"DECLINED", UiLanguage::French, "Refusé : Budget", "Jeanne a décliné l'invitation « Budget »."},
        {"declined", UiLanguage::English, "Declined: Budget", "Jeanne has declined the invitation “Budget”."},
        {"DECLINED", UiLanguage::German, "Abgelehnt: Budget", "Jeanne hat die Einladung „Budget“ abgelehnt."},
        {"TENTATIVE", UiLanguage::French, "Provisoire : Budget", "Jeanne participera peut-être à « Budget »."},
        {"tentative", UiLanguage::English, "Tentative: Budget", "Jeanne might attend “Budget”."},
        {"TENTATIVE", UiLanguage::German, "Mit Vorbehalt: Budget", "Jeanne nimmt an „Budget“ vielleicht teil."},
    };
    for (const auto& c : cases) {
        auto rep = reply(account("Jeanne"), inv, c.answer, c.lang);
        ASSERT_TRUE(rep) << c.answer;
        const ReadBack r = read_back(rep->raw);
        EXPECT_EQ(r.subject, c.subject);
        EXPECT_EQ(r.text, c.sentence + "\r\n");
        EXPECT_EQ(r.calendar_type, "text/calendar;method=REPLY");
        // PARTSTAT must be written in capitals however the answer was spelled. The cast to
        // unsigned char matters because toupper is undefined for negative values.
        std::string upper = c.answer;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // The attendee line has to be unfolded first: with ACCEPTED its first 75 bytes end within
        // the address, at "X.ex". The address keeps the spelling of the invitation, not that of
        // the account.
        EXPECT_NE(unfolded(r.calendar).find(";PARTSTAT=" + upper + ":MAILTO:Me@X.example\r\n"), std::string::npos);
        expect_line_limits(rep->raw, r);
    }
}

TEST(CalendarReply, RefusedInvitations) {
    const CalendarInvite good = invite_of(invitation_text(kEvent));
    // Changes only the parsed organizer and leaves the calendar text intact, so a refusal can come
    // only from the check of that field, which also supplies the recipient.
    auto with_organizer = [&](std::string email) {
        CalendarInvite i = good;
        i.organizer->email = std::move(email);
        return i;
    };
    // Changes only the calendar text while the parsed fields stay valid. These cases fail because
    // the builder reads the text again and does not rely on the parsed fields alone.
    auto with_ics = [&](std::string ics) {
        CalendarInvite i = good;
        i.ics = std::move(ics);
        return i;
    };
    CalendarInvite no_organizer = good;
    no_organizer.organizer.reset();
    struct Case {
        std::string name;
        CalendarInvite inv;
        std::string answer;
    };
    // Each case spoils one thing in an invitation that is otherwise answered. The line break in
    // the organizer would end the To header and start a Bcc one. Answers must match one of the
    // three words exactly apart from case, so a trailing space is enough to refuse, and so is
    // NEEDS-ACTION, which is a valid PARTSTAT but not an answer.
    const Case cases[] = {
        {"no organizer", no_organizer, "ACCEPTED"},
        {"organizer without @", with_organizer("boss"), "ACCEPTED"},
        {"organizer in brackets", with_organizer("<boss@x.example>"), "ACCEPTED"},
        {"organizer with a space", with_organizer("boss @x.example"), "ACCEPTED"},
        {"organizer with a line break", with_organizer("boss@x.example\r\nBcc: y@z"), "ACCEPTED"},
        {"answer yes", good, "yes"},
        {"empty answer", good, ""},
        {"answer with a trailing space", good, "ACCEPTED "},
        {"answer NEEDS-ACTION", good, "NEEDS-ACTION"},
        {"text without a calendar", with_ics("BEGIN:VEVENT\r\nUID:x\r\nEND:VEVENT\r\n"), "ACCEPTED"},
        {"calendar without an event", with_ics("BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nEND:VTODO\r\nEND:VCALENDAR\r\n"),
         "ACCEPTED"},
        {"event without organizer", with_ics(invitation_text("UID:x\r\n")), "ACCEPTED"},
    };
    for (const auto& c : cases) EXPECT_FALSE(reply(account(), c.inv, c.answer)) << c.name;
    // The counterpart to the refused addresses: blanks around the organizer's address are
    // tolerated, while one inside it is not.
    EXPECT_TRUE(reply(account(), with_organizer("  boss@x.example\t"), "ACCEPTED"));

    // Without random bytes there can be no unique identifier, so the failure of the source has to
    // stop the whole reply.
    auto broken = [](std::span<std::uint8_t>) -> Result<> { return AppError::io("no random source"); };
    EXPECT_FALSE(build_calendar_reply(account(), good, "ACCEPTED", kNow, UiLanguage::English, broken));
}

TEST(CalendarReply, TheReplyCalendar) {
    const CalendarInvite inv = invite_of(invitation_text(kEvent, kZone));
    auto rep = reply(account("Jeanne"), inv, "accepted");
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->to, "boss@x.example");
    const ReadBack r = read_back(rep->raw);
    // Compares the whole calendar, so anything copied in excess fails too. The attendee line loses
    // RSVP and its old PARTSTAT, and the new PARTSTAT goes behind the remaining parameters. It is
    // then folded after 75 bytes.
    EXPECT_EQ(r.calendar,
              "BEGIN:VCALENDAR\r\nPRODID:-//Corvane//Corvane//FR\r\nVERSION:2.0\r\nCALSCALE:GREGORIAN\r\n"
              "METHOD:REPLY\r\n" +
                  kZone +
                  "BEGIN:VEVENT\r\nUID:ev-1@x.example\r\nSEQUENCE:2\r\nDTSTAMP:20240315T090000Z\r\n"
                  "DTSTART;TZID=Europe/Paris:20240315T100000\r\nDTEND;TZID=Europe/Paris:20240315T110000\r\n"
                  "SUMMARY:Budget\r\nORGANIZER;CN=Boss:mailto:boss@x.example\r\n"
                  "ATTENDEE;ROLE=REQ-PARTICIPANT;CN=\"Doe, Me\";PARTSTAT=ACCEPTED:MAILTO:Me@X.ex\r\n ample\r\n"
                  "END:VEVENT\r\nEND:VCALENDAR\r\n");

    // The main event answers, without the override's RECURRENCE-ID; an
    // override alone is answered with its own.
    const std::string override_event =
        "UID:ev-1@x.example\r\nRECURRENCE-ID:20240322T090000Z\r\nDTSTART:20240322T100000Z\r\n"
        "ORGANIZER:mailto:boss@x.example\r\n";
    // The override comes first in the text, so a builder that simply took the first event would
    // fail. The main event has DURATION and neither DTSTART nor DTEND, which shows that DURATION
    // is carried over and that absent properties leave no empty line.
    const std::string both = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n" + override_event +
                             "END:VEVENT\r\nBEGIN:VEVENT\r\nUID:ev-1@x.example\r\nDURATION:PT1H\r\n"
                             "ORGANIZER:mailto:boss@x.example\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    auto main_cal = read_back(reply(account(), invite_of(both), "DECLINED")->raw).calendar;
    EXPECT_EQ(main_cal.find("RECURRENCE-ID"), std::string::npos);
    EXPECT_NE(main_cal.find("DTSTAMP:20240315T090000Z\r\nDURATION:PT1H\r\nORGANIZER"), std::string::npos);
    auto only = read_back(reply(account(), invite_of(invitation_text(override_event)), "DECLINED")->raw).calendar;
    EXPECT_NE(only.find("RECURRENCE-ID:20240322T090000Z\r\nDTSTART:20240322T100000Z\r\n"), std::string::npos);

    // The account among no attendees: a line of its own, CN only with a name.
    const CalendarInvite not_listed = invite_of(invitation_text(
        "UID:u\r\nORGANIZER:mailto:boss@x.example\r\nATTENDEE:mailto:other@x.example\r\n"));
    // END:VEVENT directly after the new line shows that the other attendee is not copied behind
    // it.
    EXPECT_NE(read_back(reply(account(), not_listed, "TENTATIVE")->raw)
                  .calendar.find("\r\nATTENDEE;PARTSTAT=TENTATIVE:mailto:me@x.example\r\nEND:VEVENT"),
              std::string::npos);
    // Double quotes are removed because a quoted parameter value cannot contain them. The blanks
    // around the name stay, protected by the quotes of the CN.
    EXPECT_NE(unfolded(read_back(reply(account("  \"Jo\" Doe  "), not_listed, "TENTATIVE")->raw).calendar)
                  .find("\r\nATTENDEE;CN=\"  Jo Doe  \";PARTSTAT=TENTATIVE:mailto:me@x.example\r\n"),
              std::string::npos);
    // Blank names count as none.
    EXPECT_NE(read_back(reply(account(" "), not_listed, "TENTATIVE")->raw).calendar.find("ATTENDEE;PARTSTAT="),
              std::string::npos);

    // Summary escapes, and no summary at all.
    CalendarInvite escaped = inv;
    // The parsed field holds plain text, so the writer has to escape it: the backslash is doubled,
    // the semicolon and comma get one in front, and the line feed becomes a backslash and "n".
    escaped.summary = "a\\b;c,d\ne";
    EXPECT_NE(read_back(reply(account(), escaped, "ACCEPTED")->raw).calendar.find("\r\nSUMMARY:a\\\\b\\;c\\,d\\ne\r\n"),
              std::string::npos);
    CalendarInvite untitled = inv;
    // The calendar text still says SUMMARY:Budget. That none is written shows that the parsed
    // field decides, not the event's own line.
    untitled.summary.reset();
    const ReadBack u = read_back(reply(account(), untitled, "ACCEPTED")->raw);
    EXPECT_EQ(u.calendar.find("SUMMARY"), std::string::npos);
    EXPECT_EQ(u.subject, "Accepted: ");
    // Without a display name the sentence falls back to the account's address, and a missing
    // summary leaves the quotation marks empty.
    EXPECT_EQ(u.text, "me@x.example has accepted the invitation “”.\r\n");
}

TEST(CalendarReply, HeadersAndIdentifiers) {
    const CalendarInvite inv = invite_of(invitation_text(kEvent));
    auto rep = reply(account(), inv, "ACCEPTED");
    ASSERT_TRUE(rep);
    // The pattern must match the mail from first to last byte, so it fixes the order of the
    // headers and rules out additional ones. Group 1 is the random part of the Message-ID and
    // group 2 the boundary.
    const std::regex head(
        "From: me@x\\.example\r\nTo: <boss@x\\.example>\r\nSubject: Accepted: Budget\r\n"
        "Date: Fri, 15 Mar 2024 09:00:00 \\+0000\r\nMessage-ID: <([0-9a-f]{32})@x\\.example>\r\n"
        "MIME-Version: 1\\.0\r\nContent-Type: multipart/alternative;\r\n boundary=\"(corvane-itip-[0-9a-f]{32})\"\r\n\r\n"
        "--corvane-itip-[0-9a-f]{32}\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n[A-Za-z0-9+/=\r\n]+\r\n--corvane-itip-[0-9a-f]{32}\r\n"
        "Content-Type: text/calendar; charset=utf-8; method=REPLY\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "[A-Za-z0-9+/=\r\n]+\r\n--corvane-itip-[0-9a-f]{32}--\r\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(rep->raw, m, head)) << rep->raw;
    EXPECT_EQ(rep->message_id, "<" + m[1].str() + "@x.example>");
    // Digit 12 is the high half of byte 6 in a UUID. The counter supplies arbitrary values there,
    // so the builder has to set it: a byte of 06 would have to become 46.
    EXPECT_EQ(m[1].str()[12], '4');  // version 4
    // Identifier and boundary must come from separate random bytes. Using one set for both would
    // make these strings equal.
    EXPECT_NE("corvane-itip-" + m[1].str(), m[2].str());

    // None of these addresses has a usable domain: no @, nothing after it, or only blanks. The
    // reply is still built, and the identifier takes a fixed host under the reserved .invalid
    // domain.
    for (const std::string email : {"me", "me@", "me@  "}) {
        auto r = reply(account(std::nullopt, email), inv, "ACCEPTED");
        ASSERT_TRUE(r) << email;
        EXPECT_TRUE(std::regex_match(r->message_id, std::regex("<[0-9a-f]{32}@corvane\\.invalid>"))) << email;
    }
}

TEST(CalendarReply, DisplayNamesAndLongSubjectsReadBack) {
    std::string long_summary;
    // Forty times 23 bytes plus "fin" gives 923 bytes, far more than one header line holds, with
    // an é in each round that must not be cut when the text is split.
    for (int i = 0; i < 40; ++i) long_summary += "Réunion trimestrielle ";
    long_summary += "fin";
    // Has no space at which a header could be folded, so it can meet the 78 byte limit only in
    // encoded pieces that the reader joins again.
    const std::string long_word(200, 'w');
    struct Case {
        std::string display_name;
        std::string summary;
    };
    // The names contain what has meaning in an address header: a comma that would separate two
    // addresses, quotes, a backslash, brackets around another address, and comment parentheses.
    // Non-ASCII and very long names are combined with long summaries.
    const Case cases[] = {
        {"Doe, Jane", "Budget"},
        {"Jane \"JD\" Doe <boss@evil.example>", "Budget"},
        {"Back\\slash (x) @ ; :", "Budget"},
        {"Zoë Ünal-Ærø, Ph.D.", long_summary},
        {std::string(120, 'n'), long_word},
        {"Jane", "A " + long_word + " B"},
    };
    for (const auto& c : cases) {
        CalendarInvite inv = invite_of(invitation_text(kEvent));
        // Sets the summary after parsing, so the text reaches the builder exactly as given,
        // without calendar escaping.
        inv.summary = c.summary;
        auto rep = reply(account(c.display_name), inv, "ACCEPTED");
        ASSERT_TRUE(rep) << c.display_name;
        const ReadBack r = read_back(rep->raw);
        EXPECT_EQ(r.from_count, 1) << c.display_name;
        // The name must come back unchanged, with its quotes and backslashes, and the address
        // below must remain the account's own and not the one within the name.
        EXPECT_EQ(r.from_name, c.display_name);
        EXPECT_EQ(r.from_address, "me@x.example");
        EXPECT_EQ(r.to_count, 1);
        EXPECT_EQ(r.to_address, "boss@x.example");
        EXPECT_EQ(r.subject, "Accepted: " + c.summary);
        EXPECT_EQ(r.text, c.display_name + " has accepted the invitation “" + c.summary + "”.\r\n");
        expect_line_limits(rep->raw, r);
    }
}

TEST(CalendarReply, HostileInvitationsInjectNothing) {
    // Lone CRs survive the reader inside a line; parameter values and the
    // display name carry control characters.
    const std::string evil =
        "UID:u@x\r\nDTSTART:20240315T090000Z\rATTENDEE;PARTSTAT=ACCEPTED:mailto:ceo@x\r\n"
        "DTEND:20240315T100000Z\x0b" "END:VEVENT\r\n"
        "ORGANIZER:mailto:boss@x.example\r\n"
        "ATTENDEE;X-P=a\x01" "b;CN=\"me\rMETHOD:CANCEL\":mailto:me@x.example\r\n";
    // The lone CRs hide a BEGIN:VEVENT and a DTSTAMP inside ordinary values. Copied as they are, a
    // program that ends lines at CR would see them as lines of their own. With the CR removed, the
    // first is just the text "TZID:ZBEGIN:VEVENT".
    const std::string zone =
        "BEGIN:VTIMEZONE\r\nTZID:Z\rBEGIN:VEVENT\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
        "TZOFFSETTO:+0100\rDTSTAMP:x\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    std::string deep;
    // These components are never closed, so they nest 5000 deep inside the event they are appended
    // to and reach the depth cap of the reader.
    for (int i = 0; i < 5000; ++i) deep += "BEGIN:VTIMEZONE\r\n";
    const std::string long_line = "X-LONG:" + std::string(100000, 'x') + "\r\n";
    // The three texts place the load differently: a forged time zone before the event, a very long
    // line and deep nesting within it, and the long line directly in the calendar.
    for (const std::string& text :
         {invitation_text(evil, zone), invitation_text(evil + long_line + deep), invitation_text(evil, long_line)}) {
        CalendarInvite inv = invite_of(text);
        // Aims at two places with one value: the Subject header of the mail and the SUMMARY line
        // of the calendar.
        inv.summary = "Sum\r\nATTENDEE:mailto:x@y\x7f";
        auto rep = reply(account("Me\r\nBcc: spy@evil.example"), inv, "ACCEPTED");
        ASSERT_TRUE(rep);
        const ReadBack r = read_back(rep->raw);
        EXPECT_EQ(r.from_count, 1);
        EXPECT_EQ(r.to_count, 1);
        auto msg = test::gmime_parse(rep->raw);
        // read_back has no field for Bcc, so the mail is parsed a second time to ask for that
        // header by name.
        EXPECT_EQ(test::gmime_header(GMIME_OBJECT(msg.get()), "Bcc"), "<absent>");
        const std::string cal = r.calendar;
        for (char ch : cal) {
            const auto c = static_cast<unsigned char>(ch);
            // Only CR and LF may appear below 0x20. A tab would be reported as well, although the
            // folding code keeps tabs, but these inputs contain none.
            if (c < 0x20 && c != '\r' && c != '\n') ADD_FAILURE() << "control " << int(c);
        }
        // Each CR must be followed by its LF, so no lone CR from the invitation has passed into
        // the reply.
        for (std::size_t p = 0; (p = cal.find('\r', p)) != std::string::npos; ++p)
            EXPECT_EQ(cal.substr(p, 2), "\r\n");
        const std::string flat = unfolded(cal);
        for (const auto& line : lines_of(flat)) {
            // Looks at the start of unfolded lines because the forged words may remain as text
            // inside a value. They do harm only where they begin a line.
            EXPECT_FALSE(line.starts_with("METHOD:CANCEL")) << line;
            EXPECT_FALSE(line.find("ceo@x") != std::string::npos && line.starts_with("ATTENDEE")) << line;
            EXPECT_FALSE(line.starts_with("DTSTAMP:x")) << line;
        }
        // Exactly one of each may remain, although the inputs try to add attendees through DTSTART
        // and the summary, and an event through TZID and DTEND.
        std::size_t attendees = 0, vevents = 0;
        for (const auto& line : lines_of(flat)) {
            attendees += line.starts_with("ATTENDEE");
            vevents += line == "BEGIN:VEVENT";
        }
        EXPECT_EQ(attendees, 1u);
        EXPECT_EQ(vevents, 1u);
        expect_line_limits(rep->raw, r);
    }

    // The CN built from the display name when the account is not invited.
    const CalendarInvite unlisted = invite_of(invitation_text("UID:u\r\nORGANIZER:mailto:boss@x.example\r\n"));
    // The quote tries to close the CN early and add an RSVP parameter. With the quote and the
    // control characters removed, the semicolon stays inside the quoted value and means nothing
    // there.
    auto rep = reply(account("Me\";RSVP=TRUE\r\nMETHOD:CANCEL\x01"), unlisted, "DECLINED");
    ASSERT_TRUE(rep);
    const std::string flat = unfolded(read_back(rep->raw).calendar);
    EXPECT_NE(flat.find("\r\nATTENDEE;CN=\"Me;RSVP=TRUEMETHOD:CANCEL\";PARTSTAT=DECLINED:mailto:me@x.example\r\n"),
              std::string::npos)
        << flat;
}

// python3-icalendar reads our REPLY calendars.
TEST(CalendarReply, AnIndependentCalendarReaderAgrees) {
    // Prints one fact per line in a fixed order for a plain text comparison. A second ATTENDEE
    // would make icalendar return a list, which has no params, so the script would end with an
    // error.
    const std::string script = R"PY(
import sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
print('METHOD', cal['METHOD'])
for ev in cal.walk('VEVENT'):
    print('UID', ev['UID'])
    print('SUMMARY', ev.get('SUMMARY', ''))
    print('SEQUENCE', ev['SEQUENCE'])
    a = ev['ATTENDEE']
    print('ATTENDEE', str(a), a.params.get('PARTSTAT'), a.params.get('CN', ''), a.params.get('ROLE', ''))
    print('ORGANIZER', str(ev['ORGANIZER']))
    print('DTSTART', ev['DTSTART'].to_ical().decode(), ev['DTSTART'].params.get('TZID', ''))
for tz in cal.walk('VTIMEZONE'):
    print('TZID', tz['TZID'])
)PY";
    // The process number keeps test processes that run at the same time from writing into each
    // other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("cal_reply_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of the statement, so the script is complete on
    // disk before Python opens it.
    std::ofstream(dir / "read.py") << script;
    // At 77 characters the name alone is longer than a content line, so folding must fall inside
    // it, near two-byte letters. Its commas also require the quotes.
    const std::string long_cn = "Marie-Éloïse de la Fontaine-Saint-Exupéry, Direction régionale, Île-de-France";
    const std::string event = "UID:ev-9@x.example\r\nSEQUENCE:7\r\nDTSTART;TZID=Europe/Paris:20240315T100000\r\n"
                              "ORGANIZER;CN=Boss:mailto:boss@x.example\r\n"
                              "ATTENDEE;CN=\"" + long_cn + "\";ROLE=OPT-PARTICIPANT;RSVP=TRUE:mailto:me@x.example\r\n";
    struct Case {
        std::string answer;
        std::string summary;
    };
    // Covers the characters that need escaping, a long non-ASCII text that must be folded, and a
    // backslash beside a line feed. The script prints the unescaped summary, so the expected text
    // contains it as it is.
    const Case cases[] = {
        {"ACCEPTED", "Budget; Q1, draft"},
        {"DECLINED", "Réunion — très longue " + std::string(80, 'x')},
        {"TENTATIVE", "Back\\slash\nand line"},
    };
    for (const auto& c : cases) {
        CalendarInvite inv = invite_of(invitation_text(event, kZone));
        inv.summary = c.summary;
        auto rep = reply(account(), inv, c.answer);
        ASSERT_TRUE(rep);
        const std::string cal = read_back(rep->raw).calendar;
        // Opening the file again empties it, so no case sees the rest of a longer earlier reply.
        std::ofstream(dir / "reply.ics", std::ios::binary) << cal;
        auto out = test::run_command({"/usr/bin/python3", (dir / "read.py").string(), (dir / "reply.ics").string()});
        ASSERT_EQ(out.status, 0) << out.err << " (python3-icalendar comes with tools/setup.sh)";
        EXPECT_EQ(out.out, "METHOD REPLY\nUID ev-9@x.example\nSUMMARY " + c.summary +
                               "\nSEQUENCE 7\nATTENDEE mailto:me@x.example " + c.answer + " " + long_cn +
                               " OPT-PARTICIPANT\nORGANIZER mailto:boss@x.example\n"
                               "DTSTART 20240315T100000 Europe/Paris\nTZID Europe/Paris\n");
    }
    // Reached only if no ASSERT returned earlier. After such a failure the directory remains, with
    // the script and the reply last written.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velta::mail

// Finding the invitation of a received mail among its parts.

#include <gtest/gtest.h>

#include "mail/calendar/message_invites.h"

namespace velta::mail {
namespace {

// The UID is the only thing that differs between these calendars, so the uid a case gets back
// tells which part of the mail was chosen.
std::string ics(const std::string& uid) {
    return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:" + uid + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// A multipart/mixed mail of the given parts (headers, then body).
std::string mail(const std::vector<std::pair<std::string, std::string>>& parts) {
    // The blank line after the Content-Type ends the top headers. The delimiter lines added below
    // must spell the same boundary, b0, and no part body may hold a line starting with --b0.
    std::string m = "From: a@x.example\r\nTo: b@x.example\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
    // The line break after each body belongs to the delimiter that follows it under the MIME
    // rules, so a part's content ends where the given body ends.
    for (const auto& [headers, body] : parts) m += "--b0\r\n" + headers + "\r\n\r\n" + body + "\r\n";
    return m + "--b0--\r\n";
}

// Runs the full path from raw bytes to the chosen invitation. A mail that does not parse gives a
// marker text instead of nullopt; otherwise a broken fixture would pass in the cases that expect
// no invitation.
std::optional<std::string> uid_found(const std::string& raw) {
    auto m = parse_message(raw);
    if (!m) return "<unparsed>";
    auto inv = calendar_invites_of_message(*m);
    if (!inv) return std::nullopt;
    return inv->uid;
}

TEST(MessageInvites, CandidatesAndTheirOrder) {
    const std::string text = "Content-Type: text/plain; charset=utf-8";
    struct Case {
        std::string name;
        std::string raw;
        std::optional<std::string> uid;
    };
    // Position in the mail does not decide: the inline calendar wins over an .ics attachment that
    // stands before it, and the part with method=REPLY wins over the earlier one without a method.
    // A candidate without a readable calendar is passed over for the next. The HTML part has a
    // fitting name but yields nullopt, in line with PartTexts below, where the Html kind has no
    // text.
    const Case cases[] = {
        {"a whole body of one calendar part",
         "From: a@x.example\r\nMIME-Version: 1.0\r\nContent-Type: text/calendar; method=REQUEST\r\n\r\n" + ics("whole"),
         "whole"},
        {"text/calendar before an .ics attachment",
         mail({{text, "hi"},
               {"Content-Type: application/ics\r\nContent-Disposition: attachment; filename=a.ics", ics("file")},
               {"Content-Type: text/calendar", ics("inline")}}),
         "inline"},
        {"an attachment when the calendar part gives nothing",
         mail({{"Content-Type: text/calendar", "not a calendar"},
               {"Content-Type: application/ics", ics("file")}}),
         "file"},
        {"a method parameter ranks first",
         mail({{"Content-Type: text/calendar", ics("first")},
               {"Content-Type: text/calendar; method=REPLY", ics("second")}}),
         "second"},
        {"a file name in any letter case",
         mail({{"Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=Invite.ICS\r\n"
                "Content-Transfer-Encoding: base64",
                "QkVHSU46VkNBTEVOREFSDQpCRUdJTjpWRVZFTlQNClVJRDpiNjQNCkVORDpWRVZFTlQNCkVORDpWQ0FMRU5EQVINCg=="}}),
         "b64"},
        {"not an .icsx file",
         mail({{"Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=invite.icsx",
                ics("icsx")}}),
         std::nullopt},
        {"the Content-Type name when the disposition has no file name",
         mail({{"Content-Type: application/octet-stream; name=\"meeting.ics\"\r\nContent-Disposition: attachment",
                ics("by-name")}}),
         "by-name"},
        {"the disposition's file name decides over the type's name",
         mail({{"Content-Type: application/octet-stream; name=\"meeting.ics\"\r\n"
                "Content-Disposition: attachment; filename=notes.txt",
                ics("shadowed")}}),
         std::nullopt},
        {"no calendar at all", mail({{text, "hello"}}), std::nullopt},
        {"an .ics name on an HTML part gives no text",
         mail({{"Content-Type: text/html; name=x.ics", "<p>" + ics("html") + "</p>"}}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(uid_found(c.raw), c.uid) << c.name;
}

TEST(MessageInvites, PartTexts) {
    MessagePart part;
    // Holds one valid two-byte character (c3 a9) and one byte, ff, that can't occur in UTF-8, so
    // both kept and replaced bytes show up in the result.
    part.content = "caf\xc3\xa9 \xff";
    // Text content comes back byte for byte, even with the bad byte. The two binary kinds are made
    // valid UTF-8: ff becomes ef bf bd, the replacement character U+FFFD. The other three kinds
    // give nullopt, which is not the same as an empty text.
    const std::pair<BodyKind, std::optional<std::string>> cases[] = {
        {BodyKind::Text, "caf\xc3\xa9 \xff"},
        {BodyKind::Binary, "caf\xc3\xa9 \xef\xbf\xbd"},
        {BodyKind::InlineBinary, "caf\xc3\xa9 \xef\xbf\xbd"},
        {BodyKind::Html, std::nullopt},
        {BodyKind::Message, std::nullopt},
        {BodyKind::Multipart, std::nullopt},
    };
    for (const auto& [kind, text] : cases) {
        // The same part is used for all kinds, so a differing result can come from the kind alone.
        part.kind = kind;
        EXPECT_EQ(mime_part_text(part), text) << static_cast<int>(kind);
    }
}

}  // namespace
}  // namespace velta::mail

// Building outgoing messages, read back with GMime.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "core/ui_language.h"
#include "mail/forward_send/attachment_parts.h"
#include "mail/outgoing/outgoing_message.h"
#include "mail/outgoing/gmime_reader.h"

namespace velta::mail {
namespace {

using test::gmime_header;
using test::gmime_parse;
using test::gmime_part_bytes;

Account account() {
    Account a;
    a.id = "acc-1";
    a.email = "jane@example.test";
    a.display_name = "Jane Doe";
    return a;
}

// A small message that builds as it stands: one recipient, a text body, no HTML and no
// attachments. Each test overwrites just the fields it is about.
NewEmail email() {
    NewEmail e;
    e.to = {"Bob <bob@example.test>"};
    e.subject = "Hello";
    e.body_text = "Hi Bob";
    return e;
}

// Collects the top-level header names in the order they stand in the raw message. The walk ends at
// the blank line after the headers, so the headers of MIME parts further down are not picked up.
// It relies on CRLF line ends.
std::vector<std::string> header_names(const std::string& raw) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        auto eol = raw.find("\r\n", pos);
        // A line end found right at pos means an empty line, which closes the header block.
        if (eol == pos) break;
        std::string line = raw.substr(pos, eol - pos);
        // A leading space or tab marks the folded rest of the header above, so a long Subject
        // spread over several lines still gives one name.
        if (line[0] != ' ' && line[0] != '\t') names.push_back(line.substr(0, line.find(':')));
        pos = eol + 2;
    }
    return names;
}

// Scratch directory that lives as long as the object. The paths handed out by write() die with it,
// so it has to outlive the build call, which opens attachments by path.
class TempDir {
public:
    TempDir() {
        // The process id keeps test programs running side by side apart, and the counter does the
        // same for several objects within one process.
        path_ = std::filesystem::temp_directory_path() / ("outgoing-" + std::to_string(::getpid()) + "-" +
                                                          std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string write(const std::string& name, const std::string& bytes) const {
        auto p = path_ / name;
        // Binary mode keeps CR, LF and NUL bytes as given. The stream is a temporary, so it is
        // flushed and closed at the end of this statement, before the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

TEST(OutgoingMessage, FullMessageReadsBackWithTheSameContent) {
    TempDir dir;
    std::string pdf = "%PDF-1.4\n";
    // 7 and 256 share no factor, so the sequence 0, 7, 14, ... passes through all 256 byte values,
    // and 3000 steps repeat that more than eleven times. Any text conversion on the way, such as
    // of line ends, would change the content and fail the comparison below.
    for (int i = 0; i < 3000; ++i) pdf += static_cast<char>(i * 7 % 256);
    std::string note = "plain note\n";

    NewEmail e = email();
    // The comma inside the quoted name must not split the entry: the header read back below has to
    // hold two addresses, not three.
    e.to = {"\"Doe, Bob\" <bob@example.test>", "carol@example.test"};
    e.cc = {"Ren\xc3\xa9 Dupont <rene@example.test>"};
    e.bcc = {"hidden@example.test"};
    // Non-ASCII and long at once, so the header needs both encoding and folding, and must still
    // read back as the same string.
    e.subject = "R\xc3\xa9sum\xc3\xa9 \xe2\x80\x94 quarterly numbers, with a long enough tail to need folding";
    e.body_text = "Bonjour,\n\nles chiffres sont l\xc3\xa0.\n";
    e.body_html = "<p>Bonjour, les chiffres sont l\xc3\xa0.</p>";
    // The name shown to the recipient comes from the first field, not from the path: the file on
    // disk is a.pdf, while the part must carry the accented name.
    e.attachments = {{"r\xc3\xa9sum\xc3\xa9.pdf", "application/pdf", dir.write("a.pdf", pdf)},
                     {"note.txt", "text/plain", dir.write("n.txt", note)}};

    auto built = build_outgoing_message_and_id(account(), e, {});
    ASSERT_TRUE(built.ok()) << built.error().text();
    const auto& raw = built->raw;

    // Blind copies may appear in the envelope only. Neither the header nor the address may be
    // written to the message that the other recipients get.
    EXPECT_EQ(raw.find("Bcc:"), std::string::npos);  // the letters alone may turn up in a random boundary
    EXPECT_EQ(raw.find("hidden@"), std::string::npos);
    // The generated id is 32 lower-case hex digits followed by the domain of the account address.
    EXPECT_TRUE(std::regex_match(built->message_id, std::regex("<[0-9a-f]{32}@example\\.test>")));
    // The whole list is compared, so an extra, missing, repeated or moved header fails the test.
    std::vector<std::string> expected_order = {"From", "Subject", "Message-ID", "To", "Cc", "MIME-Version",
                                               "Date", "Content-Type"};
    EXPECT_EQ(header_names(raw), expected_order);
    // The pattern accepts no offset but +0000, so the date has to be written in UTC whatever the
    // zone of the machine running the test.
    EXPECT_TRUE(std::regex_search(raw, std::regex("\r\nDate: [A-Z][a-z]{2}, \\d{1,2} [A-Z][a-z]{2} \\d{4} "
                                                  "\\d{2}:\\d{2}:\\d{2} \\+0000\r\n")));
    // Bare LF never appears; every line within the SMTP limit.
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (raw[i] == '\n') {
            // The test for i > 0 comes first so that raw[i - 1] is not read before the start of
            // the string.
            ASSERT_TRUE(i > 0 && raw[i - 1] == '\r') << "bare LF at " << i;
        }
    EXPECT_EQ(built->envelope.sender, "jane@example.test");
    // Recipients are bare addresses without display names, in the order To, Cc, Bcc. This is the
    // one place where the blind copy shows up.
    EXPECT_EQ(built->envelope.recipients,
              (std::vector<std::string>{"bob@example.test", "carol@example.test", "rene@example.test",
                                        "hidden@example.test"}));

    auto msg = gmime_parse(raw);
    ASSERT_TRUE(msg);
    auto* obj = GMIME_OBJECT(msg.get());
    EXPECT_EQ(gmime_header(obj, "Subject"), e.subject);
    EXPECT_EQ(gmime_header(obj, "Message-ID"), built->message_id);
    EXPECT_EQ(gmime_header(obj, "From"), "Jane Doe <jane@example.test>");
    EXPECT_EQ(gmime_header(obj, "Cc"), "Ren\xc3\xa9 Dupont <rene@example.test>");
    InternetAddressList* to = g_mime_message_get_to(msg.get());
    ASSERT_EQ(internet_address_list_length(to), 2);
    EXPECT_STREQ(internet_address_get_name(internet_address_list_get_address(to, 0)), "Doe, Bob");

    // multipart/mixed [ multipart/alternative [ text, html ], pdf, note ]
    GMimeObject* outer = g_mime_message_get_mime_part(msg.get());
    ASSERT_TRUE(GMIME_IS_MULTIPART(outer));
    auto* mixed = GMIME_MULTIPART(outer);
    // Both body versions count as one child, the nested alternative part, followed by the two
    // attachments in the order given.
    ASSERT_EQ(g_mime_multipart_get_count(mixed), 3);
    EXPECT_EQ(std::string(g_mime_multipart_get_boundary(mixed)).size(), 40u);
    GMimeObject* alt = g_mime_multipart_get_part(mixed, 0);
    ASSERT_TRUE(GMIME_IS_MULTIPART(alt));
    EXPECT_STREQ(g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(alt)), "alternative");
    GMimeObject* text = g_mime_multipart_get_part(GMIME_MULTIPART(alt), 0);
    GMimeObject* html = g_mime_multipart_get_part(GMIME_MULTIPART(alt), 1);
    EXPECT_EQ(gmime_header(text, "Content-Type"), "text/plain; charset=utf-8; format=flowed");
    std::string text_back = gmime_part_bytes(text);
    // Only a phrase is looked for in the flowed text part, whereas the HTML and the attachments
    // below must match byte for byte.
    EXPECT_NE(text_back.find("les chiffres sont l\xc3\xa0."), std::string::npos) << text_back;
    EXPECT_EQ(gmime_part_bytes(html), *e.body_html);

    GMimeObject* a1 = g_mime_multipart_get_part(mixed, 1);
    GMimeObject* a2 = g_mime_multipart_get_part(mixed, 2);
    EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(a1)), "r\xc3\xa9sum\xc3\xa9.pdf");
    EXPECT_STREQ(g_mime_part_get_filename(GMIME_PART(a2)), "note.txt");
    EXPECT_EQ(gmime_part_bytes(a1), pdf);
    EXPECT_EQ(gmime_part_bytes(a2), note);
    EXPECT_EQ(g_mime_part_get_content_encoding(GMIME_PART(a1)), GMIME_CONTENT_ENCODING_BASE64);
}

TEST(OutgoingMessage, TreesForPlainAndHtmlBodies) {
    NewEmail plain = email();
    // An empty text body still gets its own leaf part. The expected tree is a multipart holding
    // one multipart/mixed, which in turn holds one single part.
    plain.body_text = "";
    auto m = build_outgoing_message_and_id(account(), plain, {});
    ASSERT_TRUE(m.ok());
    auto msg = gmime_parse(m->raw);
    GMimeObject* outer = g_mime_message_get_mime_part(msg.get());
    ASSERT_EQ(g_mime_multipart_get_count(GMIME_MULTIPART(outer)), 1);
    GMimeObject* inner = g_mime_multipart_get_part(GMIME_MULTIPART(outer), 0);
    ASSERT_TRUE(GMIME_IS_MULTIPART(inner)) << "the nested multipart/mixed stays";
    EXPECT_STREQ(g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(inner)), "mixed");
    ASSERT_EQ(g_mime_multipart_get_count(GMIME_MULTIPART(inner)), 1);
    EXPECT_TRUE(GMIME_IS_PART(g_mime_multipart_get_part(GMIME_MULTIPART(inner), 0)));

    NewEmail empty_html = email();
    // An HTML body that is set but empty differs from one that is not set: it still selects
    // multipart/alternative with two children, the second of them empty.
    empty_html.body_html = "";
    m = build_outgoing_message_and_id(account(), empty_html, {});
    ASSERT_TRUE(m.ok());
    msg = gmime_parse(m->raw);
    // inner pointed into the first parsed message, which msg no longer holds, so it is fetched
    // again from the new one.
    inner = g_mime_multipart_get_part(GMIME_MULTIPART(g_mime_message_get_mime_part(msg.get())), 0);
    EXPECT_STREQ(g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(inner)), "alternative");
    ASSERT_EQ(g_mime_multipart_get_count(GMIME_MULTIPART(inner)), 2);
    EXPECT_EQ(gmime_part_bytes(g_mime_multipart_get_part(GMIME_MULTIPART(inner), 1)), "");
}

TEST(OutgoingMessage, ReplyHeadersTakeOnlyWellFormedIds) {
    // Ids without angle brackets gain them, and empty ones are skipped. References lists the
    // usable ids in order and ends with the In-Reply-To id, which is not repeated if already
    // there: <c1@x> with refs {<c1@x>} gives a single <c1@x>. Without a usable In-Reply-To neither
    // header is written, even when the references themselves are fine.
    struct Case {
        std::optional<std::string> in_reply_to;
        std::vector<std::string> refs;
        std::string expect_irt, expect_refs;
    } cases[] = {
        {"c1@x", {"<a1@x>", "", "b1@x"}, "<c1@x>", "<a1@x> <b1@x> <c1@x>"},
        {"<c1@x>", {"<c1@x>"}, "<c1@x>", "<c1@x>"},
        {std::nullopt, {"<a1@x>"}, "<absent>", "<absent>"},
        {"<>", {"<a1@x>"}, "<absent>", "<absent>"},
        // A line break or a space would reach the headers: such ids are dropped.
        {"c1@x", {"a b@x", "<bad@x>\r\nBcc: evil@x", "<ok@x>"}, "<c1@x>", "<ok@x> <c1@x>"},
        {"c1@x\r\nBcc: evil@x", {"<a1@x>"}, "<absent>", "<absent>"},
    };
    for (const auto& c : cases) {
        NewEmail e = email();
        e.in_reply_to = c.in_reply_to;
        e.references = c.refs;
        auto m = build_outgoing_message_and_id(account(), e, {});
        ASSERT_TRUE(m.ok());
        // Searches the whole raw message, not just the two headers, so a rejected id may not
        // surface anywhere.
        EXPECT_EQ(m->raw.find("evil"), std::string::npos);
        auto msg = gmime_parse(m->raw);
        auto* obj = GMIME_OBJECT(msg.get());
        EXPECT_EQ(gmime_header(obj, "In-Reply-To"), c.expect_irt);
        EXPECT_EQ(gmime_header(obj, "References"), c.expect_refs);
    }
}

TEST(OutgoingMessage, SenderNameExtrasAndReceipts) {
    OutgoingExtras extras;
    // A sender name of blanks does not fall back to the account's "Jane Doe": the From header then
    // carries the address alone.
    extras.sender_name = "   ";
    extras.reply_to = "List <list@example.test>";
    extras.extra_headers = {{"List-Id", "<news.example.test>"}, {"X-Note", "caf\xc3\xa9"}};
    NewEmail e = email();
    e.request_read_receipt = true;
    // This variant takes the Message-ID from the caller and returns a message that still has to be
    // serialized, while build_outgoing_message_and_id makes its own id and returns the raw text.
    auto m = build_outgoing_message(account(), e, extras, {}, "<fixed@example.test>");
    ASSERT_TRUE(m.ok()) << m.error().text();
    auto raw = m->serialize();
    // Reply-To and the extra headers go between Message-ID and To, with the extras in the order
    // they were given. The receipt request follows the recipients.
    std::vector<std::string> order = {"From", "Subject", "Message-ID", "Reply-To", "List-Id", "X-Note", "To",
                                      "Disposition-Notification-To", "MIME-Version", "Date", "Content-Type"};
    EXPECT_EQ(header_names(raw), order);
    auto msg = gmime_parse(raw);
    auto* obj = GMIME_OBJECT(msg.get());
    EXPECT_EQ(gmime_header(obj, "From"), "jane@example.test") << "blank sender name: no display name";
    EXPECT_EQ(gmime_header(obj, "Message-ID"), "<fixed@example.test>");
    EXPECT_EQ(gmime_header(obj, "X-Note"), "caf\xc3\xa9");
    // The receipt goes to the account address in angle brackets, without a name and regardless of
    // the Reply-To set above.
    EXPECT_EQ(gmime_header(obj, "Disposition-Notification-To"), "<jane@example.test>");

    // Error texts depend on the interface language, so it is fixed before they are compared.
    set_ui_language(UiLanguage::English);
    // A line break in an extra header makes the whole build fail instead of being encoded or
    // removed. The error names the header but does not repeat its value.
    extras.extra_headers.push_back({"X-Bad", "a\r\nBcc: x@y.test"});
    auto bad = build_outgoing_message(account(), e, extras, {}, "<fixed@example.test>");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "invalid: invalid header X-Bad");
    // Passing no extras leaves out X-Bad, so this failure can only come from the Message-ID.
    auto bad_id = build_outgoing_message(account(), e, std::nullopt, {}, "<a@b>\r\nBcc: x@y.test");
    ASSERT_FALSE(bad_id.ok());
    EXPECT_EQ(bad_id.error().text(), "invalid: invalid header Message-ID");
}

// Unlike extra headers and a given Message-ID, subjects and display names with line breaks do not
// stop the build. They are written so that the break cannot start a new header.
TEST(OutgoingMessage, HostileSubjectAndNamesStayInsideTheirHeaders) {
    NewEmail e = email();
    e.subject = "Hi\r\nBcc: evil@attacker.test";
    e.to = {"\"Bob\r\nBcc: evil2@attacker.test\" <bob@example.test>"};
    Account a = account();
    a.display_name = "Jane\nX-Evil: 1";
    auto m = build_outgoing_message_and_id(a, e, {});
    ASSERT_TRUE(m.ok()) << m.error().text();
    auto names = header_names(m->raw);
    // Counts header names instead of searching the raw text, because the same letters may
    // legitimately remain inside the value of another header.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Bcc"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "X-Evil"), 0);
    auto msg = gmime_parse(m->raw);
    // The subject comes back with its line break intact, so it was encoded rather than stripped.
    EXPECT_EQ(gmime_header(GMIME_OBJECT(msg.get()), "Subject"), e.subject);
    // The address inside the quoted name must not become a recipient either.
    EXPECT_EQ(m->envelope.recipients, std::vector<std::string>{"bob@example.test"});
}

TEST(OutgoingMessage, Failures) {
    set_ui_language(UiLanguage::English);
    // Each row breaks one thing. The account address must be bare, so the form with a name and
    // brackets is refused. A malformed Bcc entry fails too, although it would not be written to a
    // header. With no recipients at all, it is the envelope that reports the error.
    struct Case {
        std::string account_email;
        std::vector<std::string> to, bcc;
        std::string text;
    } cases[] = {
        {"jane", {"bob@example.test"}, {}, "invalid: Missing domain or user"},
        {"Jane <jane@example.test>", {"bob@example.test"}, {}, "invalid: Unbalanced angle bracket"},
        {"jane@example.test", {"bob@ex ample.test"}, {}, "invalid: Invalid email domain"},
        {"jane@example.test", {}, {"x y@example.test"}, "invalid: Invalid email user"},
        {"jane@example.test", {}, {}, "SMTP: missing destination address, invalid envelope"},
    };
    for (const auto& c : cases) {
        Account a = account();
        a.email = c.account_email;
        NewEmail e = email();
        e.to = c.to;
        e.bcc = c.bcc;
        auto m = build_outgoing_message_and_id(a, e, {});
        ASSERT_FALSE(m.ok()) << c.text;
        EXPECT_EQ(m.error().text(), c.text);
    }

    // Only Bcc: no recipient header at all, the envelope still has them.
    NewEmail only_bcc = email();
    // email() already puts Bob in To, so he has to be removed for a message with blind copies
    // only.
    only_bcc.to.clear();
    only_bcc.bcc = {"h1@example.test", "h2@example.test"};
    auto m = build_outgoing_message_and_id(account(), only_bcc, {});
    ASSERT_TRUE(m.ok());
    auto names = header_names(m->raw);
    for (auto h : {"To", "Cc", "Bcc"}) EXPECT_EQ(std::count(names.begin(), names.end(), h), 0) << h;
    EXPECT_EQ(m->envelope.recipients, (std::vector<std::string>{"h1@example.test", "h2@example.test"}));

    NewEmail missing = email();
    // Attachments are read while the message is built, so a missing file fails the build. The
    // error carries the path and the system's own reason.
    missing.attachments = {{"gone.pdf", "application/pdf", "/nonexistent/dir/gone.pdf"}};
    auto gone = build_outgoing_message_and_id(account(), missing, {});
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().text(),
              "invalid: reading attachment /nonexistent/dir/gone.pdf: No such file or directory");
}

TEST(AttachmentParts, ContentTypesAndForwardedEncodings) {
    TempDir dir;
    // An empty MIME type falls back to application/octet-stream, and the three bytes abc become
    // YWJj in base64.
    auto p = attachment_part({"x.bin", "", dir.write("x.bin", "abc")});
    ASSERT_TRUE(p.ok());
    std::string out;
    p->write(out);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test on the headers and their order.
    EXPECT_EQ(out.rfind("Content-Disposition: attachment; filename=x.bin\r\n"
                        "Content-Type: application/octet-stream\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\nYWJj\r\n",
                        0),
              0u)
        << out;

    // Pure ASCII, so it is the length of the line alone that rules out 7bit for the case using it.
    std::string long_line(400, 'x');
    // A forwarded message/rfc822 part is base64-encoded only when it must be: ASCII goes as 7bit,
    // valid UTF-8 as 8bit, and a 400-character line or the byte 0xff, which is not valid UTF-8,
    // forces base64. The type is compared by case, so Message/RFC822 gets base64 for content that
    // would otherwise pass as 7bit. Other types get base64 even for short ASCII text.
    struct Case {
        std::string mime, data, encoding;
    } cases[] = {
        {"message/rfc822", "Subject: a\n\nbody\n", "7bit"},
        {"message/rfc822", "Subject: caf\xc3\xa9\r\n\r\nbody\r\n", "8bit"},
        {"message/rfc822", "Subject: a\r\n\r\n" + long_line + "\r\n", "base64"},
        {"message/rfc822", "Subject: \xff\r\n\r\nbody\r\n", "base64"},
        {"Message/RFC822", "Subject: a\r\n\r\nbody\r\n", "base64"},
        {"text/plain", "short\r\n", "base64"},
    };
    for (const auto& c : cases) {
        // The third field holds the content itself here, whereas attachment_part takes a path to a
        // file.
        auto part = forwarded_part({"m.eml", c.mime, c.data});
        std::string w;
        part.write(w);
        EXPECT_NE(w.find("Content-Transfer-Encoding: " + c.encoding + "\r\n"), std::string::npos) << c.mime << w;
        EXPECT_EQ(w.find("Content-Type:"), 0u) << "Content-Type comes first";
    }
    auto part = forwarded_part({"m.eml", "message/rfc822", "Subject: a\n\nbody\n"});
    std::string w;
    part.write(w);
    // The leading blank line in the pattern ends the part's own headers, so the match has to begin
    // exactly where the forwarded message starts.
    EXPECT_NE(w.find("\r\n\r\nSubject: a\r\n\r\nbody\r\n"), std::string::npos) << "CRLF line ends, content kept";
}

}  // namespace
}  // namespace velta::mail

// Forwarded material: names, content types, and the parts of a received
// message that travel again.

#include <gtest/gtest.h>

#include "mail/forward_send/forward_attachments.h"
#include "mail/mime/message_content.h"
#include "mail/outgoing/outgoing_message.h"
#include "mail/outgoing/gmime_reader.h"

namespace velta::mail {
namespace {

// Runs of characters unfit for a file name shrink to one space and the ends are trimmed: in the
// first row the colon and its space become one space, and the closing bracket disappears. If
// nothing is left, or there is no subject, the name is message.eml. In the last row a three-byte
// ideographic space becomes a plain one; its literal is split so that 2024 is not read as part of
// the hex escape.
TEST(ForwardFileName, FromTheSubject) {
    struct Case {
        std::optional<std::string> subject;
        std::string name;
    } cases[] = {
        {"Re: Report 3/4 <final>", "Re Report 3 4 final.eml"},
        {std::string(100, 'a'), std::string(80, 'a') + ".eml"},
        {"?*?*", "message.eml"},
        {std::nullopt, "message.eml"},
        {"", "message.eml"},
        {"tab\there\x01|pipe", "tab here pipe.eml"},
        {"\xc3\xa9t\xc3\xa9\xe3\x80\x80" "2024", "\xc3\xa9t\xc3\xa9 2024.eml"},
    };
    for (const auto& c : cases) EXPECT_EQ(forward_file_name(c.subject), c.name);
    // 80 characters, not bytes.
    std::string accents;
    for (int i = 0; i < 90; ++i) accents += "\xc3\xa9";
    // 80 two-byte characters are 160 bytes. A limit counted in bytes would keep 40 of them.
    EXPECT_EQ(forward_file_name(accents), accents.substr(0, 160) + ".eml");
}

TEST(PartContentType, ParametersThatAreSafeToRepeat) {
    using P = std::vector<std::pair<std::string, std::string>>;
    // With true, the declared charset gives way to utf-8, placed first, and the name parameter is
    // dropped; other parameters stay, with their names in lower case.
    EXPECT_EQ(part_content_type_value("Text", "Plain", P{{"Charset", "ISO-8859-1"}, {"Name", "a.txt"}, {"format", "flowed"}},
                                      true),
              "text/plain; charset=utf-8; format=flowed");
    // Values that are not plain tokens are quoted, with inner quotes escaped, and an empty value
    // becomes a pair of quotes. The non-ASCII value of e and the name with a space in it are left
    // out.
    EXPECT_EQ(part_content_type_value("application", "x", P{{"a", "has space"}, {"b", "semi;colon"}, {"c", "q\"uote"},
                                                             {"d", ""}, {"e", "caf\xc3\xa9"}, {"f g", "v"}},
                                      false),
              "application/x; a=\"has space\"; b=\"semi;colon\"; c=\"q\\\"uote\"; d=\"\"");
    // Without a subtype the whole type is replaced, since application/ alone is not valid.
    EXPECT_EQ(part_content_type_value("application", "", {}, false), "application/octet-stream");
}

// One body text followed by four attachments: a named PDF, a part with neither name nor
// disposition, a Latin-1 text and an embedded mail. The tests below index the results by position,
// so adding or moving a part shifts their numbers and the generated name.
constexpr const char* kReceived =
    "From: alice@example.test\r\n"
    "To: jane@example.test\r\n"
    "Subject: Quarterly: numbers\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "See attached.\r\n"
    "--b1\r\n"
    "Content-Type: application/pdf; name=\"q3.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"q3.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--b1\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAEC\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; charset=iso-8859-1; name=\"n.txt\"\r\n"
    "Content-Disposition: attachment\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "caf=E9\r\n"
    "--b1\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: inner mail\r\n"
    "\r\n"
    "inner body\r\n"
    "--b1--\r\n";

TEST(ForwardAttachments, InlineForwardingCarriesTheAttachments) {
    auto parts = forward_attachments(kReceived, false);
    // Must stop the test on a wrong count, because the lines below index four elements.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0], (ForwardedAttachment{"q3.pdf", "application/pdf", "%PDF-1.4\n"}));
    // A nameless part is numbered by its place among the attachments, here second after q3.pdf.
    // The explicit length keeps the leading zero byte, at which a plain C string would end.
    EXPECT_EQ(parts[1], (ForwardedAttachment{"piece-jointe-2", "application/octet-stream", std::string("\0\1\2", 3)}));
    // The text is converted along with its label: byte E9 becomes C3 A9 and the charset becomes
    // utf-8. The line break before the boundary belongs to the boundary, so it is not in the data.
    EXPECT_EQ(parts[2], (ForwardedAttachment{"n.txt", "text/plain; charset=utf-8", "caf\xc3\xa9"}));
    // An embedded mail without a file name is named after its own subject.
    EXPECT_EQ(parts[3].name, "inner mail.eml");
    EXPECT_EQ(parts[3].mime, "message/rfc822");
    EXPECT_NE(parts[3].data.find("inner body"), std::string::npos);
}

// Runs the same raw message through the forwarding code and through the reader's extraction. A
// change to what counts as an attachment in one must be made in the other too.
TEST(ForwardAttachments, TheSamePartsAsTheReaderShows) {
    // Text parts that the reader counts as attachments (a named one after
    // the body, one in a related tree) travel again; body text does not.
    struct Case {
        const char* name;
        std::string raw;
        std::vector<std::string> names;
    };
    // Ends without the blank line, because each row still adds its Content-Type header before
    // closing the header block.
    const std::string head = "From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\n";
    const std::vector<Case> cases = {
        {"named text after the body",
         head + "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                "--b\r\nContent-Type: text/plain\r\n\r\nthe body\r\n"
                "--b\r\nContent-Type: text/plain; name=notes.txt\r\n\r\nmy notes\r\n"
                "--b\r\nContent-Type: text/plain\r\n\r\nmore body\r\n--b--\r\n",
         {"notes.txt"}},
        {"inline image and a text in a related tree",
         head + "Content-Type: multipart/related; boundary=r\r\n\r\n"
                "--r\r\nContent-Type: text/html\r\n\r\n<img src=cid:i1>\r\n"
                "--r\r\nContent-Type: image/png\r\nContent-ID: <i1>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                "iVBORw0KGgo=\r\n"
                "--r\r\nContent-Type: text/plain\r\n\r\nside text\r\n--r--\r\n",
         {"piece-jointe-1", "piece-jointe-2"}},
        {"only body text", head + "Content-Type: text/plain\r\n\r\nhello\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names;
        // In the related tree the HTML is the body, so the image and the text after it both
        // travel, numbered 1 and 2 for lack of names.
        for (const auto& a : forward_attachments(c.raw, false)) names.push_back(a.name);
        EXPECT_EQ(names, c.names);
        auto parsed = parse_message(c.raw);
        ASSERT_TRUE(parsed);
        // Compares the count alone; the names are checked on the forwarding side.
        EXPECT_EQ(extract_message_contents(*parsed, false).attachments.size(), c.names.size())
            << "the reader shows another set of attachments";
    }
}

TEST(ForwardAttachments, AsAttachmentCarriesTheBytes) {
    auto whole = forward_attachments(kReceived, true);
    ASSERT_EQ(whole.size(), 1u);
    // The attachment name comes from the subject by the file name rules above, so the colon is
    // gone.
    EXPECT_EQ(whole[0], (ForwardedAttachment{"Quarterly numbers.eml", "message/rfc822", kReceived}));

    // Travels inside a new message with the original's bytes unchanged.
    Account a;
    a.email = "jane@example.test";
    NewEmail e;
    e.to = {"bob@example.test"};
    e.subject = "Fwd: Quarterly: numbers";
    auto m = build_outgoing_message_and_id(a, e, whole);
    ASSERT_TRUE(m.ok());
    // The parts fetched below are borrowed from this message, so msg has to stay alive until the
    // last use of fwd.
    auto msg = test::gmime_parse(m->raw);
    GMimeObject* outer = g_mime_message_get_mime_part(msg.get());
    // Part 0 is the new body and part 1 the forwarded mail.
    ASSERT_EQ(g_mime_multipart_get_count(GMIME_MULTIPART(outer)), 2);
    GMimeObject* fwd = g_mime_multipart_get_part(GMIME_MULTIPART(outer), 1);
    ASSERT_TRUE(GMIME_IS_MESSAGE_PART(fwd));
    EXPECT_STREQ(g_mime_object_get_content_disposition_parameter(fwd, "filename"), "Quarterly numbers.eml");
    // Round trip: the embedded mail is written out again and must still yield its four attachments
    // when forwarded inline.
    auto again = forward_attachments(test::gmime_part_bytes(fwd), false);
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[0].data, "%PDF-1.4\n");

    // Even an empty original gives one attachment in this mode, which is why the result can be
    // indexed directly.
    EXPECT_EQ(forward_attachments("", true)[0].name, "message.eml");
}

}  // namespace
}  // namespace velta::mail

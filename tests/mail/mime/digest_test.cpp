/*
 * Pins the text of a rendered digest and how its entries are taken from mail. Entries reach
 * render_digest built by hand, to fix the exact layout, or from digest_entry on a message that
 * member() parses. digest_entry leaves malformed fields unset; render_digest then turns line ends
 * into LF, collapses white space in the sender and stuffs body lines that look like separators.
 */
#include "mail/mime/digest.h"

#include <gtest/gtest.h>

namespace velta::mail {
namespace {

const std::string k70(70, '-');
const std::string k30(30, '-');

// Takes the headers without a final CRLF, since the blank line is added here. A failed parse is
// recorded and an empty message returned, so an empty optional is not dereferenced.
ParsedMessage member(std::string_view headers, std::string_view body = "text") {
    auto m = parse_message(std::string(headers) + "\r\n\r\n" + std::string(body));
    EXPECT_TRUE(m);
    return m ? std::move(*m) : ParsedMessage{};
}

TEST(Digest, RendersThreeMembersInRfc1153Layout) {
    // entries[1] stays default to show that a missing sender prints as ? while the other missing
    // fields leave no line.
    std::vector<DigestEntry> entries(3);
    entries[0].sender = "A <a@x>";
    entries[0].date = "Tue, 1 Jul 2003 10:52:37 +0200";
    entries[0].subject = "One";
    entries[0].message_id = "<1@x>";
    entries[0].references = {"<0@x>", "<p@x>"};
    entries[0].body = "first\r\nbody\r\n\r\n";
    entries[2].body = "third";
    const std::string expected = "Intro\n\n" + k70 + "\n\n" +
                                 "From: A <a@x>\nDate: Tue, 1 Jul 2003 10:52:37 +0200\nSubject: One\nMessage-ID: <1@x>\n"
                                 "References: <0@x> <p@x>\n\nfirst\nbody" +
                                 "\n\n" + k30 + "\n\nFrom: ?\n\n" + "\n\n" + k30 + "\n\nFrom: ?\n\nthird" + "\n\n" + k30 +
                                 "\n\nEnd of Digest\n**************\n";
    EXPECT_EQ(render_digest("Intro", entries), expected);
    EXPECT_TRUE(render_digest(" \r\n ", {}).starts_with(k70));
    EXPECT_TRUE(render_digest(std::nullopt, {}).starts_with(k70));
}

TEST(Digest, SeparatorLinesInBodiesAreStuffed) {
    struct Case {
        std::string body, shown;
    };
    // Lines of 30, 60 and 70 dashes get a space in front; 29, 31, 59 and 81 do not. Spaces or a
    // byte order mark after the dashes do not hide a separator.
    const Case cases[] = {
        {k30, " " + k30},
        {k70 + "  ", " " + k70},  // trailing spaces of the whole text go first
        {k70 + "  \nx", " " + k70 + "  \nx"},
        {std::string(29, '-'), std::string(29, '-')},
        {std::string(31, '-'), std::string(31, '-')},
        {std::string(59, '-'), std::string(59, '-')},
        {std::string(81, '-'), std::string(81, '-')},
        {std::string(60, '-') + "\xEF\xBB\xBF\nx", " " + std::string(60, '-') + "\xEF\xBB\xBF\nx"},
        {"a\rb\r\nc\n\n\n", "a\nb\nc"},
    };
    for (const auto& c : cases) {
        DigestEntry e;
        e.body = c.body;
        const std::string out = render_digest(std::nullopt, {e});
        const std::string prefix = k70 + "\n\nFrom: ?\n\n";
        ASSERT_TRUE(out.starts_with(prefix));
        // Cuts off the fixed tail of 63 bytes: 2 line feeds, 30 dashes, then 31 bytes for 2 line
        // feeds, the 13-character end line, 14 asterisks and a line feed after each of the two.
        EXPECT_EQ(out.substr(prefix.size(), out.size() - prefix.size() - (2 + 30 + 31)), c.shown) << c.body;
    }
}

TEST(Digest, EntryFromMember) {
    auto e = digest_entry(member("From: \"  Ann   Lee \" <ann@x.org>\r\nDate: Tue, 1 Jul 2003 10:52:37 -0000\r\n"
                                 "Subject: Hello\r\n  world\r\nMessage-ID:  <<id.1.x>> \r\nReferences: <a b> <>\r\n"
                                 "In-Reply-To: <r1@x>",
                                 "the body"));
    EXPECT_EQ(e.sender, "Ann   Lee <ann@x.org>");
    EXPECT_EQ(e.date, "Tue, 1 Jul 2003 10:52:37 +0000");
    EXPECT_EQ(e.subject, "Hello world");
    EXPECT_EQ(e.message_id, "<id.1.x>");
    EXPECT_EQ(e.references, std::vector<std::string>{"<r1@x>"});  // all References malformed
    EXPECT_EQ(e.body, "the body");
    // The entry keeps the inner spaces of the name; they are collapsed only in rendering.
    const std::string rendered = render_digest(std::nullopt, {e});
    EXPECT_NE(rendered.find("From: Ann Lee <ann@x.org>\n"), std::string::npos);

    e = digest_entry(member("From: \"   \" <only@x.org>\r\nDate: nonsense\r\nMessage-ID: <has space>"));
    EXPECT_EQ(e.sender, "only@x.org");
    EXPECT_FALSE(e.date);
    EXPECT_FALSE(e.message_id);
    EXPECT_FALSE(e.subject);

    std::string refs;
    // Sixty ids go in and the last 50 stay, so r0 to r9 drop off the front.
    for (int i = 0; i < 60; ++i) refs += "<r" + std::to_string(i) + "@x> ";
    e = digest_entry(member("Subject: x\r\nReferences: " + refs));
    ASSERT_EQ(e.references.size(), 50u);
    EXPECT_EQ(e.references.front(), "<r10@x>");
    EXPECT_EQ(e.references.back(), "<r59@x>");
    EXPECT_FALSE(e.sender);

    e = digest_entry(member("From: Group: ;, Named <n@x>\r\nDate: Mon, 30 Jun 2003 23:10:00 -0130"));
    EXPECT_EQ(e.sender, "Named <n@x>");
    EXPECT_EQ(e.date, "Mon, 30 Jun 2003 23:10:00 -0130");
}

TEST(Digest, Helpers) {
    EXPECT_EQ(normalize_message_id(" <<id.1.x>> "), "<id.1.x>");
    EXPECT_FALSE(normalize_message_id("<>"));
    EXPECT_FALSE(normalize_message_id("<a<b>"));
    // E3 80 80 is U+3000, the ideographic space, which counts as white space like the tab.
    EXPECT_EQ(collapse_white_space("  a \t\xE3\x80\x80 b  "), "a b");
}

}  // namespace
}  // namespace velta::mail

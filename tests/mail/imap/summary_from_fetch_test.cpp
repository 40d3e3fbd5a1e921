// Message-list rows from FETCH items as a server sends them.
#include "mail/imap/summary_fetch.h"

#include <gtest/gtest.h>

#include "mail/imap/fetch_sections.h"
#include "mail/imap/response_parser.h"

namespace velta::imap {
namespace {

// Builds one FETCH response from raw wire fragments. The strings carry their own quotes or
// parentheses, so a test can also put a bare NIL in their place. The defaults make a valid
// message, and each test changes just what it is about.
struct Item {
    std::string flags = "()";
    std::string date = "\"Mon, 2 Jan 2006 22:04:05 +0000\"";
    std::string subject = "\"Hello\"";
    std::string from = "((NIL NIL \"alice\" \"example.org\"))";
    std::string in_reply_to = "NIL";
    std::string message_id = "\"<m1@example.org>\"";
    // None leaves the header section out of the response altogether, which is not the same as an
    // empty block.
    std::optional<std::string> header_block;
    // Appended straight after the envelope, so a value must begin with a space.
    std::string extra;  // more FETCH items

    FetchData parse() const {
        // The five NILs stand for sender, reply-to, to, cc and bcc. They keep in-reply-to and
        // message-id at the ninth and tenth places.
        std::string wire = "* 1 FETCH (UID 42 FLAGS " + flags + " ENVELOPE (" + date + " " + subject + " " + from +
                           " NIL NIL NIL NIL NIL " + in_reply_to + " " + message_id + ")" + extra;
        // Sent as a literal because the block contains CRLFs, which a quoted string cannot hold.
        // The count is taken from the block itself and so follows each test's text.
        if (header_block)
            wire += " BODY[HEADER.FIELDS (REFERENCES)] {" + std::to_string(header_block->size()) + "}\r\n" +
                    *header_block;
        wire += ")\r\n";
        auto r = parse_response(wire);
        if (auto* e = std::get_if<std::string>(&r)) {
            ADD_FAILURE() << *e << " in " << wire;
            // The failure is already recorded; the empty data lets the calling test run on to its
            // own checks.
            return {};
        }
        return std::get<Response>(r).fetch;
    }
};

TEST(SummaryFromFetch, EnvelopeFields) {
    Item item;
    item.flags = "(\\Seen \\Flagged \\Answered $forwarded)";
    // The encoded word carries the UTF-8 bytes C3 A9 for the last letter, and the row must hold
    // the decoded text.
    item.subject = "\"=?utf-8?q?Caf=C3=A9?=\"";
    item.from = "((\"=?utf-8?q?J=C3=BCrgen?=\" NIL \"Jurgen\" \"Example.org\"))";
    item.in_reply_to = "\"<a@x> <b@y>\"";
    const EmailSummary s = summary_from_fetch("INBOX", item.parse());
    EXPECT_EQ(s.uid, 42u);
    EXPECT_EQ(s.folder, "INBOX");
    EXPECT_EQ(s.subject, "Café");
    EXPECT_EQ(s.from_name, "Jürgen");
    EXPECT_EQ(s.from_addr, "Jurgen@Example.org");  // as given: no lower-casing
    EXPECT_EQ(s.message_id, "<m1@example.org>");   // brackets kept
    EXPECT_EQ(s.in_reply_to, "a@x");               // bare, the first only
    // 22:04:05 UTC on 2 January 2006, in seconds since 1970. The value comes from the envelope's
    // date, as no INTERNALDATE is sent.
    EXPECT_EQ(s.received_at, 1136239445);
    EXPECT_TRUE(s.seen);
    EXPECT_TRUE(s.flagged);
    EXPECT_TRUE(s.flags.answered);
    EXPECT_TRUE(s.flags.forwarded);
    // Without a header block nothing header-based is set.
    EXPECT_FALSE(s.category);
    EXPECT_FALSE(s.kind);
    EXPECT_TRUE(s.references.empty());
    EXPECT_FALSE(s.snippet);
    EXPECT_FALSE(s.has_attachments);
}

TEST(SummaryFromFetch, MissingPartsLeaveFieldsEmpty) {
    Item no_host;
    // The host is NIL. An address needs both halves, so none is set, while the display name is
    // still used.
    no_host.from = "((\"Name\" NIL \"alice\" NIL))";
    no_host.date = "\"not a date\"";
    no_host.message_id = "NIL";
    const EmailSummary s = summary_from_fetch("INBOX", no_host.parse());
    EXPECT_EQ(s.from_name, "Name");
    EXPECT_FALSE(s.from_addr);
    EXPECT_FALSE(s.received_at);
    EXPECT_FALSE(s.message_id);

    // Default data has neither a UID nor an envelope, and the conversion must cope with both
    // missing. The uid becomes 0, a number IMAP never gives to a message.
    FetchData bare;  // no UID, no envelope
    const EmailSummary b = summary_from_fetch("X", bare);
    EXPECT_EQ(b.uid, 0u);
    EXPECT_FALSE(b.subject);
}

TEST(SummaryFromFetch, Dates) {
    // Covers the mail header form and the INTERNALDATE form, the latter also with a one-digit day
    // padded by a space. At offset -0200 the clock time 22:04:05 is 00:04:05 UTC on the next day,
    // hence the added 7200 seconds.
    struct Case {
        const char* date;
        std::optional<std::int64_t> want;
    } cases[] = {
        {"Mon, 2 Jan 2006 22:04:05 +0000", 1136239445},
        {"2-Jan-2006 22:04:05 +0000", 1136239445},
        {" 2-Jan-2006 22:04:05 +0000", 1136239445},
        {"2-Jan-2006 22:04:05 -0200", 1136239445 + 7200},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        Item item;
        item.date = std::string("\"") + c.date + "\"";
        // Compares optionals, so an unreadable date must be absent; a 0 would fail.
        EXPECT_EQ(summary_from_fetch("INBOX", item.parse()).received_at, c.want);
    }
}

TEST(SummaryFromFetch, HeaderBlockFields) {
    // References are unfolded, stripped of brackets and kept in order of first appearance: the
    // second r1@x and the id without an @ drop out, leaving three. Normal importance gives no
    // priority, and an Importance header outranks X-Priority, so "normal" beside a 1 still gives
    // none. The expiry 1136246400 is midnight UTC, 6955 seconds after the default message date.
    struct Case {
        const char* what;
        std::string block;
        std::vector<std::string> references;
        std::optional<std::string> priority;
        std::optional<std::int64_t> expires;
    } cases[] = {
        {"references folded over three lines, repeat and id without @",
         "References: <r1@x>\r\n <r2@x> <noat>\r\n\t<r1@x> <r3@x>\r\n\r\n", {"r1@x", "r2@x", "r3@x"}, std::nullopt,
         std::nullopt},
        {"importance high", "Importance: High\r\n\r\n", {}, "high", std::nullopt},
        {"x-priority 3 is normal", "X-Priority: 3 (Normal)\r\n\r\n", {}, std::nullopt, std::nullopt},
        {"x-priority 5", "X-Priority: 5\r\n\r\n", {}, "low", std::nullopt},
        {"a normal importance decides", "Importance: normal\r\nX-Priority: 1\r\n\r\n", {}, std::nullopt, std::nullopt},
        {"expires", "Expires: Tue, 3 Jan 2006 00:00:00 +0000\r\n\r\n", {}, std::nullopt, 1136246400},
        {"expires unparsable", "Expires: someday\r\n\r\n", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Item item;
        item.header_block = c.block;
        const EmailSummary s = summary_from_fetch("INBOX", item.parse());
        EXPECT_EQ(s.references, c.references);
        EXPECT_EQ(s.flags.priority, c.priority);
        EXPECT_EQ(s.flags.expires, c.expires);
        // A category appears as soon as there is a header block, whatever it contains here. The
        // test without a block expects none.
        EXPECT_EQ(s.category, "primary");
    }
}

TEST(SummaryFromFetch, KindsInRuleOrder) {
    // Two plain text parts, of which the second has the disposition "reaction". That disposition
    // is the sole sign of a reaction in its case.
    const std::string reaction_structure =
        " BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 1 NIL NIL NIL NIL)"
        "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 4 1 NIL (\"reaction\" NIL) NIL NIL) \"mixed\" NIL NIL NIL NIL)";
    // Several rows match more than one rule, which fixes their order: a read receipt with an
    // automatic-reply subject counts as a receipt. Without a header block no rule applies, even
    // though the sender and the structure would each match one.
    struct Case {
        const char* what;
        std::string from_mailbox;
        std::string subject;
        std::optional<std::string> block;
        std::string extra;
        std::optional<std::string> want;
    } cases[] = {
        {"delivery report from a daemon", "mailer-daemon", "Undelivered Mail Returned to Sender",
         "Content-Type: multipart/mixed\r\n\r\n", "", "dsn"},
        {"delivery-status content type", "bob", "Hi",
         "Content-Type: multipart/report; report-type=delivery-status\r\n\r\n", "", "dsn"},
        {"auto-reply by subject only", "bob", "Automatic reply: away", "Content-Type: text/plain\r\n\r\n", "",
         "autoreply"},
        {"receipt and auto-reply: receipt", "bob", "Automatic reply: read",
         "Content-Type: multipart/report; report-type=disposition-notification\r\n\r\n", "", "receipt"},
        {"reaction from the structure", "bob", "Re: hi", "Content-Type: multipart/mixed\r\n\r\n", reaction_structure,
         "reaction"},
        {"no header block: no kind at all", "mailer-daemon", "Undelivered Mail", std::nullopt, reaction_structure,
         std::nullopt},
        {"auto-reply headers", "bob", "Hi", "X-Autoreply: yes\r\n\r\n", "", "autoreply"},
        {"ordinary mail", "bob", "Hi", "Content-Type: text/plain\r\n\r\n", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Item item;
        item.from = "((NIL NIL \"" + c.from_mailbox + "\" \"example.org\"))";
        item.subject = "\"" + c.subject + "\"";
        item.header_block = c.block;
        item.extra = c.extra;
        EXPECT_EQ(summary_from_fetch("INBOX", item.parse()).kind, c.want);
    }
}

TEST(SummaryWithPreview, SnippetAndAttachmentMark) {
    Item item;
    // The literal counts encoded bytes: 4 for Voil, 6 for =C3=A0 and 7 for the rest make 17. The
    // charset and transfer encoding needed to read it stand in the structure of part 1, not in the
    // preview section.
    item.extra =
        " BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" 30 1 NIL NIL NIL NIL)"
        "(\"application\" \"pdf\" (\"name\" \"a.pdf\") NIL NIL \"base64\" 100 NIL (\"attachment\" (\"filename\" "
        "\"a.pdf\")) NIL NIL) \"mixed\" (\"boundary\" \"b\") NIL NIL NIL) BODY[1]<0> {17}\r\nVoil=C3=A0 le PDF";
    const EmailSummary s = summary_with_preview("INBOX", item.parse());
    EXPECT_EQ(s.snippet, "Voilà le PDF");
    EXPECT_TRUE(s.has_attachments);
}

TEST(ItemLists, ExactLengthsAndPeekOnly) {
    // The exact lengths are pinned so that any change to an item list that alters its size has to
    // be made here too.
    EXPECT_EQ(kWithPreviewItems.size(), 395u);
    EXPECT_EQ(kNoPreviewItems.size(), 374u);
    EXPECT_EQ(kHeadersOnlyItems.size(), 348u);
    for (std::string_view list : {kWithPreviewItems, kNoPreviewItems, kHeadersOnlyItems}) {
        // A plain BODY[ fetch sets \Seen on the server, so merely listing messages would mark them
        // read. BODY.PEEK[ does not contain this substring and passes.
        EXPECT_EQ(list.find("BODY["), std::string_view::npos) << list;  // never a marking fetch
        EXPECT_NE(list.find("EXPIRES)])"), std::string_view::npos);
    }
}

TEST(ImapDateTime, TheInternalDateForm) {
    // At -0700 the local 02:44:25 is 09:44:25 UTC, which gives 837596665.
    EXPECT_EQ(parse_imap_date_time("17-Jul-1996 02:44:25 -0700"), 837596665);
    EXPECT_EQ(parse_imap_date_time("29-Feb-2024 00:00:00 +0000"), 1709164800);
    // In order: a day out of range, an unknown month, missing seconds, a zone without its sign and
    // a two-digit year. Each must give no value and not a guess.
    for (const char* bad : {"32-Jan-2006 00:00:00 +0000", "2-Foo-2006 00:00:00 +0000", "2-Jan-2006 00:00 +0000",
                            "2-Jan-2006 00:00:00 0000", "2-Jan-06 00:00:00 +0000"})
        EXPECT_FALSE(parse_imap_date_time(bad)) << bad;
}

}  // namespace
}  // namespace velta::imap

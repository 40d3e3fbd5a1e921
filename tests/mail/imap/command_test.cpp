/*
 * Checks the exact bytes an IMAP command turns into and which input the builders refuse. Values
 * are added to a Command piece by piece, a bad one leaves an error on it instead of throwing, and
 * encode then gives the chunks to send. Sets, flags and fetch items have parsers of their own that
 * reject malformed text before it can reach a command.
 */
#include "mail/imap/command.h"

#include <gtest/gtest.h>

#include "mail/imap/modified_utf7.h"

namespace velta::imap {
namespace {

// Ends each chunk with a bar so the tests can see where the sender has to pause. A synchronising
// literal splits the command in two, because the client must wait for the server's go-ahead; with
// literal_plus the same value goes out as one chunk.
std::string wire(const Command& c, bool literal_plus = false, bool utf8 = false) {
    std::string all;
    for (const auto& p : c.encode("A1", literal_plus, utf8)) all += p + "|";
    return all;
}

TEST(CommandEncoder, StringsGoAsAtomsQuotedOrLiterals) {
    // A value takes the simplest form that can carry it. The word NIL is quoted because as a bare
    // atom it would mean no value, and the empty string needs quotes to be visible at all. The 8
    // letters of pässwörd take 10 bytes in UTF-8, as ä and ö need two each, and the literal size
    // counts bytes.
    struct Case {
        std::string value;
        std::string sync, plus;
    } cases[] = {
        {"alice@example.org", "A1 LOGIN alice@example.org\r\n|", "A1 LOGIN alice@example.org\r\n|"},
        {"pa ss\"w\\d", "A1 LOGIN \"pa ss\\\"w\\\\d\"\r\n|", "A1 LOGIN \"pa ss\\\"w\\\\d\"\r\n|"},
        {"", "A1 LOGIN \"\"\r\n|", "A1 LOGIN \"\"\r\n|"},
        {"NIL", "A1 LOGIN \"NIL\"\r\n|", "A1 LOGIN \"NIL\"\r\n|"},
        {"pässwörd", "A1 LOGIN {10}\r\n|pässwörd\r\n|", "A1 LOGIN {10+}\r\npässwörd\r\n|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Command cmd("LOGIN");
        cmd.string(c.value);
        EXPECT_FALSE(cmd.error());
        EXPECT_EQ(wire(cmd), c.sync);
        EXPECT_EQ(wire(cmd, true), c.plus);
    }
}

TEST(CommandEncoder, ControlBytesAreRefusedWithoutTheirValue) {
    // The NUL case needs the explicit length 3, since the literal would otherwise end after p. The
    // first entry shows the stake: sent unchanged, its CRLF would start a second command.
    const std::string bad[] = {"pw\r\nA2 DELETE INBOX", "pw\n", std::string("p\0w", 3), "x\r"};
    for (const auto& v : bad) {
        Command login("LOGIN");
        login.string("me").string(v);
        ASSERT_TRUE(login.error());
        EXPECT_EQ(login.error()->kind, ImapError::Kind::Validate);
        // The value may be a password, so the error text must not repeat it.
        EXPECT_EQ(login.error()->text().find("pw"), std::string::npos);
        Command copy("UID COPY");
        copy.sequence(SequenceSet::of(1)).mailbox(MailboxName::wire("Trash" + v));
        EXPECT_TRUE(copy.error());
        Command search("UID SEARCH");
        search.keyword("HEADER Message-ID").quoted(v);
        EXPECT_TRUE(search.error());
    }
}

TEST(CommandEncoder, MailboxNames) {
    // A wire name goes out as the server listed it, while a utf8 name is encoded unless the server
    // accepts UTF-8. É is U+00C9, whose 16 bits padded to 18 give AMk, hence &AMk-. A literal
    // ampersand becomes &-, so R&D is sent as R&-D.
    struct Case {
        MailboxName name;
        bool utf8_accept;
        std::string sent;
    } cases[] = {
        {MailboxName::wire("&AMk-t&AOk-"), false, "\"&AMk-t&AOk-\""},  // as LIST gave it
        {MailboxName::utf8("Été"), false, "\"&AMk-t&AOk-\""},
        {MailboxName::utf8("Été"), true, "\"Été\""},
        {MailboxName::utf8("R&D"), false, "\"R&-D\""},
        {MailboxName::utf8("日本語"), false, "\"&ZeVnLIqe-\""},
        {MailboxName::wire("Sent \"x\""), false, "\"Sent \\\"x\\\"\""},
    };
    for (const auto& c : cases) {
        Command select("SELECT");
        select.mailbox(c.name);
        EXPECT_EQ(wire(select, false, c.utf8_accept), "A1 SELECT " + c.sent + "\r\n|");
    }
    // Bytes that are not valid UTF-8 cannot be encoded, so the command carries an error.
    Command bad("SELECT");
    bad.mailbox(MailboxName::utf8("\xff\xfe"));
    EXPECT_TRUE(bad.error());
}

TEST(CommandEncoder, ModifiedUtf7RoundTrips) {
    const char* names[] = {"INBOX", "Été", "R&D", "日本語/子", "😀 smile", "a&b&c", "~peter/mail/台北/日本語"};
    for (const char* n : names) {
        auto enc = utf8_to_mutf7(n);
        ASSERT_TRUE(enc);
        // The encoded form must be printable ASCII throughout.
        EXPECT_EQ(enc->find_first_not_of(
                      " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"),
                  std::string::npos);
        EXPECT_EQ(mutf7_to_utf8(*enc), n);
    }
    // Inside an encoded run a comma takes the place of the base64 slash, so a slash in the result
    // is still a folder separator.
    EXPECT_EQ(*utf8_to_mutf7("~peter/mail/台北/日本語"), "~peter/mail/&U,BTFw-/&ZeVnLIqe-");
    // In turn: a run without its closing dash, a character outside the alphabet, half a surrogate
    // pair (2D0 decodes to D83D alone), and a raw byte above ASCII.
    for (const char* bad : {"&Jjo", "&Jjo!-", "&2D0-", "\x80"}) EXPECT_FALSE(mutf7_to_utf8(bad)) << bad;
}

TEST(CommandEncoder, SetsFlagsAndItemsAreChecked) {
    // The largest number is 4294967295, the top of 32 bits; the 11-digit one below is past it.
    // Zero is refused because IMAP numbers start at 1.
    for (const char* ok : {"1", "1:*", "*", "2,4:7,9,12:*", "4294967295"}) EXPECT_TRUE(SequenceSet::parse(ok)) << ok;
    for (const char* bad : {"", "0", "1,", ",1", "1::2", "1:2:3", "1 2", "1)\r\nA2 LOGOUT", "a", "12345678901"})
        EXPECT_FALSE(SequenceSet::parse(bad)) << bad;
    // Order and duplicates are kept as given. An empty list has no valid spelling and is refused.
    EXPECT_EQ(SequenceSet::list({12, 12, 5})->text(), "12,12,5");
    EXPECT_FALSE(SequenceSet::list({}));
    EXPECT_FALSE(SequenceSet::list({3, 0}));

    // A bare flag gains the parentheses. \Recent is refused because the server alone may set it.
    EXPECT_EQ(FlagList::parse("\\Seen")->text(), "(\\Seen)");
    EXPECT_EQ(FlagList::parse("(\\Answered $Forwarded $MDNSent)")->text(), "(\\Answered $Forwarded $MDNSent)");
    for (const char* bad : {"", "\\Recent", "\\Bogus", "a)", "(\\Seen", "x\r\nA2 LOGOUT", "\\Seen) A2"})
        EXPECT_FALSE(FlagList::parse(bad)) << bad;

    for (const char* ok : {"(UID FLAGS)", "UID", "(UID X-GM-MSGID X-GM-THRID)",
                           "(UID FLAGS ENVELOPE BODYSTRUCTURE RFC822.SIZE INTERNALDATE BODY.PEEK[HEADER.FIELDS (References In-Reply-To)] BODY.PEEK[1]<0.2048>)",
                           "(BODY.PEEK[] BINARY.PEEK[1.2.MIME])"})
        EXPECT_TRUE(FetchItems::parse(ok)) << ok;
    // Several items need parentheses while a single one may stand alone, and exactly one space
    // separates them.
    for (const char* bad : {"", "UID FLAGS", "(UID) A2 LOGOUT", "(UID\r\n)", "(BODY[HEADER.FIELDS (a\"b)])",
                            "(FOO)", "(BODY.PEEK[X])", "(UID  FLAGS)"})
        EXPECT_FALSE(FetchItems::parse(bad)) << bad;
}

TEST(CommandEncoder, AppendDataTravelsAsOneLiteral) {
    Command append("APPEND");
    append.mailbox(MailboxName::wire("Sent")).flags(*FlagList::parse("\\Seen")).literal("Subject: x\r\n\r\nbody\r\n");
    // The size is 20: 10 for the subject text, 4 for two line ends, 4 for body and 2 for its line
    // end. The CRLF after that belongs to the command and is not counted. Unlike string(),
    // literal() takes line breaks, since the announced size tells the server where the data ends.
    EXPECT_EQ(wire(append), "A1 APPEND \"Sent\" (\\Seen) {20}\r\n|Subject: x\r\n\r\nbody\r\n\r\n|");
}

}  // namespace
}  // namespace velta::imap

/*
 * Tests the two stages that turn server bytes into typed responses. ResponseFramer scans a growing
 * buffer and reports where one response ends, counting literals so that line ends inside them
 * don't matter. parse_response then takes one such frame and yields either a Response or an error
 * string in a variant. Most tests hand a complete frame straight to the parser through parse_ok,
 * while the framing tests go through frame_all, which plays the part of a socket delivering small
 * pieces. The last test gives both stages input that breaks their limits or the grammar and
 * expects errors.
 */
#include "mail/imap/response_parser.h"

#include <gtest/gtest.h>

namespace velta::imap {
namespace {

// Fails the running test with the parser's message and the frame, then returns a default Response
// so the caller can go on. It uses ADD_FAILURE because the fatal ASSERT macros work just in
// functions that return void.
Response parse_ok(std::string_view frame) {
    auto r = parse_response(frame);
    if (auto* e = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << *e << " in " << frame;
        return {};
    }
    return std::get<Response>(r);
}

// Frames `wire` fed in pieces of `step` bytes; the lengths of the responses.
std::vector<std::size_t> frame_all(std::string_view wire, std::size_t step, ParseLimits limits = {}) {
    std::vector<std::size_t> out;
    ResponseFramer f(limits);
    // Both are offsets into `wire`: `start` is where the current response begins, `have` is the
    // end of the bytes received so far.
    std::size_t start = 0, have = 0;
    while (start < wire.size()) {
        have = std::min(wire.size(), have + step);
        // Each call passes the whole unfinished response again from its first byte, longer by up
        // to `step` bytes, not just the new piece. With step 3 the framer sees 3, then 6, then 9
        // bytes of the same response.
        auto o = f.scan(wire.substr(start, have - start));
        if (o.state == ResponseFramer::State::Error) {
            // A zero length stands for a framing error, and nothing after it is scanned, so the
            // tests can compare against a vector holding a single 0.
            out.push_back(0);
            return out;
        }
        if (o.state == ResponseFramer::State::Complete) {
            out.push_back(o.length);
            start += o.length;
            // Bytes read past the end of this response are given back, so the next one is again
            // delivered from its first byte in steps.
            have = start;
            // The same framer serves the next response, so its state from the finished one must go
            // first.
            f.reset();
        } else if (have == wire.size()) {
            // The input ran out in the middle of a response. The unfinished tail adds no entry,
            // which keeps it apart from an error.
            break;
        }
    }
    return out;
}

TEST(ResponseParser, StatusResponsesAndTheirCodes) {
    auto t = parse_ok("A0001 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    EXPECT_EQ(t.kind, Response::Kind::Tagged);
    EXPECT_EQ(t.tag, "A0001");
    EXPECT_EQ(t.status.status, Status::No);
    EXPECT_EQ(t.status.code->name, "AUTHENTICATIONFAILED");
    EXPECT_EQ(t.status.text, "Authentication failed.");

    auto g = parse_ok("* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] Dovecot ready.\r\n");
    EXPECT_EQ(g.kind, Response::Kind::Condition);
    // The words after the code's name go to `list` in the order sent, with their case kept.
    EXPECT_EQ(g.status.code->list, (std::vector<std::string>{"IMAP4rev1", "STARTTLS", "AUTH=PLAIN"}));

    // The value 3857529045 lies above 2147483647 but below 4294967296, so a signed 32-bit number
    // could not hold it.
    struct Case {
        const char* line;
        const char* code;
        std::uint64_t number;
    } numbers[] = {{"* OK [UIDNEXT 4392] Predicted next UID\r\n", "UIDNEXT", 4392},
                   {"* OK [UIDVALIDITY 3857529045] UIDs valid\r\n", "UIDVALIDITY", 3857529045u},
                   {"* OK [UNSEEN 17] Message 17 is first unseen\r\n", "UNSEEN", 17}};
    for (const auto& c : numbers) {
        auto r = parse_ok(c.line);
        // A fatal check, because the next lines reach through `code`, which is empty when the
        // response has no bracketed code.
        ASSERT_TRUE(r.status.code);
        EXPECT_EQ(r.status.code->name, c.code);
        EXPECT_EQ(r.status.code->number, c.number);
    }
    auto pf = parse_ok("* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited\r\n");
    EXPECT_EQ(pf.status.code->list, (std::vector<std::string>{"\\Deleted", "\\Seen", "\\*"}));
    auto app = parse_ok("A3 OK [APPENDUID 38505 3955] APPEND completed\r\n");
    EXPECT_EQ(app.status.code->uidvalidity, 38505u);
    // UID sets stay as text exactly as sent. In the COPYUID case below, 304,319:320 and 3956:3958
    // each name three UIDs, and neither is expanded.
    EXPECT_EQ(app.status.code->uids, "3955");
    auto copy = parse_ok("A4 OK [COPYUID 38505 304,319:320 3956:3958] Done\r\n");
    EXPECT_EQ(copy.status.code->source_uids, "304,319:320");
    EXPECT_EQ(copy.status.code->target_uids, "3956:3958");
    auto exp = parse_ok("A5 NO [EXPUNGEISSUED] Some messages were expunged\r\n");
    EXPECT_EQ(exp.status.code->name, "EXPUNGEISSUED");
    auto cont = parse_ok("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n");
    EXPECT_EQ(cont.kind, Response::Kind::Continuation);
    // The text after the plus sign is handed on unchanged; turning it into something readable is
    // left to the caller.
    EXPECT_EQ(cont.continuation, "eyJzdGF0dXMiOiI0MDEifQ==");
    // A bare plus sign without a space or text is still a valid continuation and gives an empty
    // string, not an error.
    EXPECT_EQ(parse_ok("+\r\n").continuation, "");
}

TEST(ResponseParser, MailboxData) {
    auto list = parse_ok("* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"\r\n");
    EXPECT_EQ(list.kind, Response::Kind::List);
    EXPECT_EQ(list.list.attributes, (std::vector<std::string>{"\\HasNoChildren", "\\Sent"}));
    EXPECT_EQ(list.list.delimiter, '/');
    EXPECT_EQ(list.list.name, "Sent Items");
    // The list holds \Sent and the question is \sent, so attribute lookup ignores case while the
    // stored spelling stays as the server sent it.
    EXPECT_TRUE(list.list.has_attribute("\\sent"));
    // The nine bytes after the count are A "b" c\d. Inside a literal, quotes and backslashes are
    // plain data, so nothing is unescaped.
    auto lit = parse_ok("* LIST () \".\" {9}\r\nA \"b\" c\\d\r\n");
    EXPECT_EQ(lit.list.name, "A \"b\" c\\d");
    // NIL as delimiter means the mailbox has no hierarchy, and it gives an empty optional, not a
    // character. The encoded name is kept as sent.
    auto nil = parse_ok("* LIST (\\Noselect) NIL \"&AMk-t&AOk-\"\r\n");
    EXPECT_FALSE(nil.list.delimiter);
    EXPECT_EQ(nil.list.name, "&AMk-t&AOk-");

    auto st = parse_ok("* STATUS \"INBOX\" (MESSAGES 231 UNSEEN 12)\r\n");
    EXPECT_EQ(st.mailbox_status.mailbox, "INBOX");
    EXPECT_EQ(st.mailbox_status.items.at("MESSAGES"), 231u);
    EXPECT_EQ(st.mailbox_status.items.at("UNSEEN"), 12u);

    EXPECT_EQ(parse_ok("* SEARCH 2 84 882\r\n").numbers, (std::vector<std::uint32_t>{2, 84, 882}));
    // A search without hits has no numbers at all, and must parse to an empty list.
    EXPECT_TRUE(parse_ok("* SEARCH\r\n").numbers.empty());
    EXPECT_EQ(parse_ok("* 23 EXISTS\r\n").number, 23u);
    EXPECT_EQ(parse_ok("* 5 RECENT\r\n").kind, Response::Kind::Recent);
    EXPECT_EQ(parse_ok("* 44 EXPUNGE\r\n").kind, Response::Kind::Expunge);
    auto caps = parse_ok("* CAPABILITY IMAP4rev1 MOVE UIDPLUS X-GM-EXT-1\r\n");
    EXPECT_EQ(caps.words, (std::vector<std::string>{"IMAP4rev1", "MOVE", "UIDPLUS", "X-GM-EXT-1"}));
    EXPECT_EQ(parse_ok("* FLAGS (\\Answered \\Flagged $Forwarded)\r\n").words.size(), 3u);
    // A well-formed untagged response without a kind of its own here becomes Other and not an
    // error, so an extension does not break the reading.
    EXPECT_EQ(parse_ok("* ESEARCH (TAG \"A1\") UID ALL 1:3\r\n").kind, Response::Kind::Other);
}

TEST(ResponseParser, QuotedStrings) {
    // Each quoted string is placed as the mailbox name of a LIST line and read back from there. A
    // backslash makes the next character literal, so \" gives a quote and \d gives a plain d. A
    // lone CR is kept, but CRLF inside the quotes is an error.
    struct Case {
        const char* quoted;
        std::optional<std::string> want;  // none: a parse error
    } cases[] = {
        {"\"plain words\"", "plain words"},
        {"\"\"", ""},
        {"\"a\\\"b\\\\c\\d\"", "a\"b\\cd"},
        {"\"caf\xC3\xA9 \\\"x\\\"\"", "caf\xC3\xA9 \"x\""},
        {"\"lone\rCR\"", "lone\rCR"},
        {"\"line\r\nend\"", std::nullopt},
        {"\"unterminated", std::nullopt},
        {"\"escape at the end\\", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        // The closing CRLF is appended after the string, so in the last case the trailing
        // backslash is followed by CR, and no closing quote ever comes.
        auto r = parse_response("* LIST () \"/\" " + std::string(c.quoted) + "\r\n");
        if (!c.want) {
            EXPECT_TRUE(std::holds_alternative<std::string>(r));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Response>(r)) << std::get<std::string>(r);
        EXPECT_EQ(std::get<Response>(r).list.name, *c.want);
    }
}

TEST(ResponseParser, FetchItems) {
    // The header literal counts 25 bytes: 11 for the From line, 12 for the Subject line and 2 for
    // the empty line, each with its CRLF. The space after it belongs to the item list again.
    auto f = parse_ok(
        "* 12 FETCH (UID 4827 FLAGS (\\Seen $Forwarded) RFC822.SIZE 44827 "
        "INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" X-GM-MSGID 1278455344230334865 "
        "X-GM-THRID 1266894439832287888 X-GM-LABELS (\\Inbox \"Foo Bar\") "
        "BODY[HEADER.FIELDS (FROM SUBJECT)] {25}\r\nFrom: a@b\r\nSubject: x\r\n\r\n "
        "BODY[1]<0> \"hi\" BODY[2] NIL)\r\n");
    ASSERT_EQ(f.kind, Response::Kind::Fetch);
    EXPECT_EQ(f.fetch.seq, 12u);
    EXPECT_EQ(f.fetch.uid, 4827u);
    EXPECT_EQ(*f.fetch.flags, (std::vector<std::string>{"\\Seen", "$Forwarded"}));
    EXPECT_EQ(f.fetch.rfc822_size, 44827u);
    EXPECT_EQ(f.fetch.internal_date, "17-Jul-1996 02:44:25 -0700");
    // These ids have 19 digits and lie far above 2 to the power of 53, so they must stay 64-bit
    // integers and never pass through a double.
    EXPECT_EQ(f.fetch.gm_msgid, 1278455344230334865ull);
    EXPECT_EQ(f.fetch.gm_thrid, 1266894439832287888ull);
    EXPECT_EQ(*f.fetch.gm_labels, (std::vector<std::string>{"\\Inbox", "Foo Bar"}));
    ASSERT_EQ(f.fetch.sections.size(), 3u);
    // The section name runs to the closing bracket, with its inner spaces and parentheses, and is
    // not split into fields.
    EXPECT_EQ(f.fetch.sections[0].section, "HEADER.FIELDS (FROM SUBJECT)");
    EXPECT_EQ(f.fetch.sections[0].data, "From: a@b\r\nSubject: x\r\n\r\n");
    EXPECT_EQ(f.fetch.sections[1].origin, 0u);
    EXPECT_EQ(f.fetch.sections[1].data, "hi");
    // NIL leaves the data absent, which differs from an empty string: the section was answered but
    // has no content.
    EXPECT_FALSE(f.fetch.sections[2].data);

    // Envelope fields are told apart by position alone: date, subject, from, sender, reply-to, to,
    // cc, bcc, in-reply-to, message-id. A NIL therefore has to hold its place.
    auto env = parse_ok(
        "* 1 FETCH (ENVELOPE (\"Wed, 17 Jul 1996 02:23:25 -0700\" \"IMAP4rev1 WG mtg\" "
        "((\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")) NIL NIL "
        "((NIL NIL \"team\" NIL)(NIL NIL \"a\" \"x.org\")(NIL NIL NIL NIL)) NIL NIL "
        "\"<B27397-0100000@cac.washington.edu>\" \"<m1@x>\") RFC822 {5}\r\nhello)\r\n");
    ASSERT_TRUE(env.fetch.envelope);
    EXPECT_EQ(env.fetch.envelope->subject, "IMAP4rev1 WG mtg");
    EXPECT_EQ(env.fetch.envelope->from[0].name, "Terry Gray");
    // NIL in place of an address list reads as an empty list.
    EXPECT_TRUE(env.fetch.envelope->sender.empty());
    ASSERT_EQ(env.fetch.envelope->to.size(), 3u);  // a group: start, member, end
    EXPECT_EQ(env.fetch.envelope->to[0].mailbox, "team");
    EXPECT_FALSE(env.fetch.envelope->to[0].host);
    EXPECT_EQ(env.fetch.envelope->message_id, "<m1@x>");
    EXPECT_EQ(env.fetch.rfc822, "hello");
}

TEST(ResponseParser, BodyStructures) {
    auto f = parse_ok(
        "* 3 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 1152 23 NIL NIL NIL NIL)"
        "(\"APPLICATION\" \"PDF\" (\"NAME\" \"a.pdf\") \"<cid@x>\" NIL \"BASE64\" 4554 NIL "
        "(\"ATTACHMENT\" (\"FILENAME\" \"a.pdf\")) (\"en\" \"fr\") \"http://x/a\")"
        "(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 342 (NIL \"inner\" NIL NIL NIL NIL NIL NIL NIL NIL) "
        "(\"TEXT\" \"HTML\" NIL NIL NIL \"QUOTED-PRINTABLE\" 20 2) 12) "
        "\"MIXED\" (\"BOUNDARY\" \"b1\") (\"inline\" NIL) NIL NIL))\r\n");
    ASSERT_TRUE(f.fetch.body_structure);
    const auto& b = *f.fetch.body_structure;
    // On the wire a multipart body lists its children and then just the subtype, so the parser
    // supplies the type "multipart" itself. The subtype, parameter names and dispositions sent in
    // capitals come out in lower case.
    EXPECT_EQ(b.type, "multipart");
    EXPECT_EQ(b.subtype, "mixed");
    EXPECT_EQ(b.params[0], (std::pair<std::string, std::string>{"boundary", "b1"}));
    EXPECT_EQ(b.disposition, "inline");
    ASSERT_EQ(b.parts.size(), 3u);
    EXPECT_EQ(b.parts[0].lines, 23u);
    EXPECT_EQ(b.parts[0].params[0].second, "utf-8");
    const auto& pdf = b.parts[1];
    EXPECT_EQ(pdf.id, "<cid@x>");
    EXPECT_EQ(pdf.size, 4554u);
    EXPECT_EQ(pdf.disposition, "attachment");
    EXPECT_EQ(pdf.disposition_params[0].second, "a.pdf");
    EXPECT_EQ(pdf.language, (std::vector<std::string>{"en", "fr"}));
    EXPECT_EQ(pdf.location, "http://x/a");
    // An embedded message carries its own envelope, then its body structure, then a line count.
    // The inner body becomes the single entry of `parts`.
    const auto& msg = b.parts[2];
    ASSERT_TRUE(msg.envelope);
    EXPECT_EQ(msg.envelope->subject, "inner");
    ASSERT_EQ(msg.parts.size(), 1u);
    EXPECT_EQ(msg.parts[0].subtype, "html");
    // The 12 follows the inner body and belongs to the message; the inner text part has its own
    // count of 2.
    EXPECT_EQ(msg.lines, 12u);
}

TEST(ResponseParser, FramingFollowsLiteralCountsInAnyPieces) {
    // A literal holding CRLF and a "}" at a line end must not end the frame.
    const std::string wire =
        "* 1 FETCH (BODY[] {12}\r\nab\r\n{3}\r\nxyz)\r\n"
        "* 2 EXISTS\r\n"
        "A1 OK done\r\n";
    // Step 1 cuts through every CRLF and every literal count. The full size puts all three
    // responses in the first buffer, so the framer must stop at the end of the first one.
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{7}, wire.size()}) {
        SCOPED_TRACE(step);
        auto lengths = frame_all(wire, step);
        ASSERT_EQ(lengths.size(), 3u);
        // The first response ends where the second begins. A framer that looked for line ends
        // would stop inside the literal, whose 12 bytes contain two CRLFs.
        EXPECT_EQ(lengths[0], wire.find("* 2"));
        auto f = parse_ok(std::string_view(wire).substr(0, lengths[0]));
        EXPECT_EQ(f.fetch.sections[0].data, "ab\r\n{3}\r\nxyz");
    }
}

TEST(ResponseParser, HostileInputMeetsItsBounds) {
    ParseLimits small;
    small.max_line = 64;
    // The first count below has twenty nines, more than 64 bits can hold, so it must be caught as
    // a number too large and not wrap round to a small one.
    small.max_literal = 1024;
    // Framing caps: each is an error, not a wait or an allocation.
    EXPECT_EQ(frame_all("* 1 FETCH (BODY[] {99999999999999999999}\r\n", 5, small), std::vector<std::size_t>{0});
    // The line itself is short enough for `max_line`; it is the 4096 that goes over the literal
    // limit of 1024. The error comes before a byte of the literal has arrived.
    EXPECT_EQ(frame_all("* 1 FETCH (BODY[] {4096}\r\n", 5, small), std::vector<std::size_t>{0});
    // No line end ever comes. Without the line limit this would end as an unfinished response and
    // give an empty vector instead of the 0.
    EXPECT_EQ(frame_all(std::string(200, 'x'), 10, small), std::vector<std::size_t>{0});

    const std::string deep = "* 1 FETCH (BODYSTRUCTURE " + std::string(500, '(') + "\"TEXT\"" +
                             std::string(500, ')') + ")\r\n";
    // An item name the parser does not know still has a value to get past, so the nesting limit
    // must hold there as well as in body structures.
    const std::string deep_list = "* 1 FETCH (X-FOO " + std::string(10000, '(') + std::string(10000, ')') + ")\r\n";
    // These go to the parser without the framer, so it must check lengths itself. In the {5} case
    // the remaining bytes ab)CRLF are exactly five: the literal swallows the closing parenthesis
    // and the line end, and the list is never closed. The UID 99999999999 does not fit in 32 bits.
    const char* garbage[] = {
        "garbage\r\n",
        "* 1 FETCH (UID)\r\n",
        "* 1 FETCH (UID 99999999999)\r\n",
        "* LIST (\\Noselect \"/\" x\r\n",
        "* STATUS INBOX (MESSAGES x)\r\n",
        "* 1 FETCH (BODY[] {5}\r\nab)\r\n",
        "* 1 FETCH (ENVELOPE (NIL))\r\n",
        "A1 MAYBE fine\r\n",
        "* 1 FETCH (BODY[HEADER \"x\")\r\n",
        "\r\n",
    };
    for (const auto& g : garbage) {
        SCOPED_TRACE(g);
        EXPECT_TRUE(std::holds_alternative<std::string>(parse_response(g)));
    }
    for (const auto* d : {&deep, &deep_list}) {
        auto r = parse_response(*d);
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        // The text is checked because the deep body structure is malformed in other ways too; this
        // shows that the depth limit stopped it.
        EXPECT_NE(std::get<std::string>(r).find("nesting too deep"), std::string::npos);
    }
}

}  // namespace
}  // namespace velta::imap

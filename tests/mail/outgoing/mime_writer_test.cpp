// The pieces of the MIME writer: header words, phrases, parameters, folding,
// transfer encodings, the address parser and Message-IDs.

#include <gtest/gtest.h>

#include <regex>

#include "core/base64.h"
#include "core/ui_language.h"
#include "mail/outgoing/content_type.h"
#include "mail/outgoing/header_encoding.h"
#include "mail/outgoing/mailbox.h"
#include "mail/outgoing/message_id.h"
#include "mail/outgoing/mime_part.h"
#include "mail/outgoing/mime_random.h"
#include "mail/outgoing/transfer_encoding.h"
#include "mail/outgoing/gmime_reader.h"

namespace velta::mail {
namespace {

// Text between the words is ignored, so folding breaks do not matter, but unencoded text vanishes
// from the result as well. A comparison with the full input therefore also proves that nothing was
// left unencoded.
std::string decode_words(const std::string& folded) {
    // Concatenates the decoded text of every encoded word (the writer only
    // ever writes whole values as runs of words).
    std::string out;
    std::regex word("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?=");
    for (auto it = std::sregex_iterator(folded.begin(), folded.end(), word); it != std::sregex_iterator(); ++it) {
        auto bytes = base64_decode((*it)[1].str());
        EXPECT_TRUE(bytes.has_value());
        if (bytes) out.append(bytes->begin(), bytes->end());
    }
    return out;
}

// Counts bytes between CRLF pairs, without the pair itself. A last line with no CRLF is still
// measured, and start then passes the end of the text and stops the loop.
void expect_lines_within(const std::string& text, std::size_t limit) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        EXPECT_LE(end - start, limit) << text.substr(start, end - start);
        start = end + 2;
    }
}

// This encoder leaves length alone: the 302-byte text becomes 404 base64 characters in a single
// word. A tab is enough to force encoding even though it is ASCII.
TEST(HeaderWord, PrintableAsciiStaysAndEverythingElseIsOneWord) {
    EXPECT_EQ(encode_header_word("Hello, world"), "Hello, world");
    EXPECT_EQ(encode_header_word(""), "");
    std::string long_text(300, 'e');
    long_text += "\xc3\xa9";
    for (const std::string& v : {std::string("caf\xc3\xa9"), std::string("a\tb"), long_text}) {
        auto w = encode_header_word(v);
        EXPECT_EQ(w.rfind("=?UTF-8?B?", 0), 0u);
        EXPECT_EQ(w.substr(w.size() - 2), "?=");
        EXPECT_EQ(w.find(' '), std::string::npos) << "one word, never split";
        EXPECT_EQ(decode_words(w), v);
    }
}

TEST(HeaderWord, UnstructuredValuesSplitAtCharactersAndFold) {
    // 60 three-byte characters: no word may cut one.
    std::string subject;
    for (int i = 0; i < 60; ++i) subject += "\xe2\x82\xac";
    // A line break in the subject must end up inside the base64; written as it stands it would
    // start a Bcc header.
    subject += " \r\nBcc: evil@x.test";
    auto value = encode_unstructured("Subject", subject);
    EXPECT_EQ(decode_words(value), subject);
    auto line = fold_header("Subject", value);
    expect_lines_within(line, 78);
    EXPECT_EQ(line.find("\nBcc"), std::string::npos);
    std::regex word("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?=");
    for (auto it = std::sregex_iterator(value.begin(), value.end(), word); it != std::sregex_iterator(); ++it) {
        // 75 is the RFC 2047 limit for one word. The frame takes 12 characters, which leaves room
        // for 60 of base64, that is 45 bytes or 15 euro signs.
        EXPECT_LE((*it)[0].length(), 75);
        auto bytes = base64_decode((*it)[1].str());
        ASSERT_TRUE(bytes);
        // Each word decodes to whole UTF-8 characters.
        std::string piece(bytes->begin(), bytes->end());
        // Each word holds whole characters: the euro signs come in threes.
        std::size_t euros = 0;
        // All three bytes of a euro sign are 0x80 or above and the tail is ASCII, so a remainder
        // means a word cut a character. The unsigned type matters, since a signed char would hold
        // these bytes as negative numbers.
        for (unsigned char c : piece) euros += c >= 0x80;
        EXPECT_EQ(euros % 3, 0u) << piece.size();
    }
    // Plain ASCII is kept; values a reader would alter travel encoded.
    EXPECT_EQ(encode_unstructured("Subject", "Weekly report"), "Weekly report");
    // Outer spaces could be trimmed by a reader, and =?x?= could be taken for an encoded word. The
    // empty value is compared directly, because decode_words also returns an empty string for
    // unencoded text.
    for (std::string v : {" padded", "trail ", "=?x?=", ""}) {
        if (v.empty()) {
            EXPECT_EQ(encode_unstructured("Subject", v), "");
            continue;
        }
        EXPECT_EQ(decode_words(encode_unstructured("Subject", v)), v) << v;
    }
}

TEST(HeaderWord, FoldingKeepsTheValueAndTheColumnLimit) {
    std::string value;
    for (int i = 0; i < 40; ++i) value += "word" + std::to_string(i) + " ";
    value += "end";
    auto line = fold_header("X-Long", value);
    expect_lines_within(line, 78);
    std::string unfolded = line;
    // Folding puts CRLF before a space that is already there. The search matches three characters
    // but two are erased, so the space stays, and the final CRLF has no space after it and
    // survives.
    for (std::size_t p; (p = unfolded.find("\r\n ")) != std::string::npos;) unfolded.erase(p, 2);
    EXPECT_EQ(unfolded, "X-Long: " + value + "\r\n");
}

// A bare comma would end the address in a list, and a bare @ would read as part of one, so such
// names are quoted, with quotes and backslashes escaped inside. Non-ASCII text and line breaks
// cannot be quoted and go out as encoded words.
TEST(Phrase, QuotedWhenNeededEncodedWhenNotAscii) {
    struct Case {
        std::string name, expected;
    } cases[] = {
        {"Jane Doe", "Jane Doe"},
        {"Doe, Jane", "\"Doe, Jane\""},
        {"A \"B\" C", "\"A \\\"B\\\" C\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"x@y.test", "\"x@y.test\""},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_phrase(c.name), c.expected) << c.name;
    for (std::string n : {std::string("Ren\xc3\xa9"), std::string("Eve\r\nBcc: x@y.test")}) {
        auto p = encode_phrase(n);
        EXPECT_EQ(p.find('\r'), std::string::npos);
        EXPECT_EQ(decode_words(p), n);
    }
}

TEST(Phrase, LongRunsStillFitTheColumnLimit) {
    // Header lines fold only at spaces: a run that no line can hold must
    // travel as encoded words, and a first word too long for the field's
    // own line moves to a continuation line.
    const std::string long_atom(120, 'n');
    std::string long_accented;
    for (int i = 0; i < 50; ++i) long_accented += "\xc3\xa9";
    const std::string quoted_run = "Doe,\"" + std::string(90, 'q') + "\"";
    // The flag tells whether the name must travel encoded. 76 letters still fit a continuation
    // line, at 77 columns with its leading space, though not the field's own line: after From:
    // they would reach column 82.
    const std::pair<std::string, bool> names[] = {
        {long_atom, true}, {long_accented, true}, {quoted_run, true}, {std::string(76, 'a'), false}};
    for (const auto& [name, encoded] : names) {
        const std::string phrase = encode_phrase(name);
        EXPECT_EQ(encoded ? decode_words(phrase) : phrase, name);
        // A short and a long field name, because the name and its colon use up columns on the
        // first line: 6 for From and 29 for the other.
        for (const std::string field : {"From", "Disposition-Notification-To"}) {
            const std::string line = fold_header(field, phrase + " <a@b.test>");
            expect_lines_within(line, 78);
            std::string unfolded = line;
            for (std::size_t p; (p = unfolded.find("\r\n ")) != std::string::npos;) unfolded.erase(p, 2);
            EXPECT_EQ(unfolded, field + ": " + phrase + " <a@b.test>\r\n") << field;
        }
    }
    // Short names keep their plain forms.
    EXPECT_EQ(encode_phrase(std::string(70, 'a')), std::string(70, 'a'));
    const std::string subject = "See " + std::string(100, 'u') + " now";
    // One run too long for a line gets the entire value encoded, including the short words around
    // it.
    EXPECT_EQ(decode_words(encode_unstructured("Subject", subject)), subject);
    expect_lines_within(fold_header("Subject", encode_unstructured("Subject", subject)), 78);
}

TEST(HeaderWord, GMimeReadsLongEncodedValuesWhole) {
    // GMime decodes adjacent words as one base64 stream: padding inside a
    // run of words used to end the text there.
    const std::string widths[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
                                  "R\xc3\xa9union trimestrielle "};
    // The units have different byte lengths, so word ends fall at different places in the text.
    // Whole characters are not enough here: 22 two-byte characters are 44 bytes and need a padding
    // sign, while 21 are 42 bytes and need none.
    for (const std::string& unit : widths) {
        std::string subject;
        for (int i = 0; i < 60; ++i) subject += unit;
        subject += "fin";
        // fold_header ends its line itself, so the extra CRLF after From is the blank line that
        // closes the headers.
        const std::string raw =
            fold_header("Subject", encode_unstructured("Subject", subject)) +
            fold_header("From", encode_phrase(subject) + " <a@b.test>") + "\r\nbody\r\n";
        auto msg = test::gmime_parse(raw);
        ASSERT_TRUE(msg);
        EXPECT_EQ(std::string(g_mime_message_get_subject(msg.get())), subject);
        InternetAddressList* from = g_mime_message_get_from(msg.get());
        ASSERT_EQ(internet_address_list_length(from), 1);
        EXPECT_EQ(std::string(internet_address_get_name(internet_address_list_get_address(from, 0))), subject);
    }
}

// The form follows the value: a bare token, quotes for spaces or an empty value, and
// percent-encoded UTF-8 for the rest.
TEST(Parameter, TokenQuotedOrRfc2231) {
    EXPECT_EQ(encode_parameter("filename", "report.pdf"), "filename=report.pdf");
    EXPECT_EQ(encode_parameter("filename", "my report.pdf"), "filename=\"my report.pdf\"");
    EXPECT_EQ(encode_parameter("filename", ""), "filename=\"\"");
    EXPECT_EQ(encode_parameter("filename", "r\xc3\xa9sum\xc3\xa9.pdf"), "filename*=utf-8''r%C3%A9sum%C3%A9.pdf");
    auto injected = encode_parameter("filename", "a\r\nContent-Type: text/html");
    EXPECT_EQ(injected.find('\r'), std::string::npos);
    EXPECT_EQ(injected.find('\n'), std::string::npos);
    std::string long_name;
    // Each character takes six columns once percent-encoded, 240 in total, so the value has to be
    // split into numbered pieces. The charset prefix belongs to the first piece alone.
    for (int i = 0; i < 40; ++i) long_name += "\xc3\xa9";
    auto cont = encode_parameter("filename", long_name);
    EXPECT_NE(cont.find("filename*0*=utf-8''"), std::string::npos);
    EXPECT_NE(cont.find("filename*1*="), std::string::npos);
    expect_lines_within(fold_header("Content-Disposition", "attachment; " + cont), 78);
}

TEST(ContentTypeValue, ParsesOrRefuses) {
    auto ct = parse_content_type("Text/Plain; Charset=\"ISO-8859-1\"; format=flowed");
    ASSERT_TRUE(ct);
    // Type and parameter names come out in lower case while values keep theirs, and quotes that
    // are not needed are dropped.
    EXPECT_EQ(ct->to_header_value(), "text/plain; charset=ISO-8859-1; format=flowed");
    // The row with a line break matters most: accepted, it would add a header of its own to the
    // mail.
    for (std::string bad : {"", "pdf", "text/", "text/plain; charset", "a/b\r\nX: y", "text/plain; n=\"open"})
        EXPECT_FALSE(parse_content_type(bad)) << bad;
    EXPECT_EQ(content_type_or_octet_stream("").to_header_value(), "application/octet-stream");
}

TEST(TransferEncoding, ChoosesBySizeAndContent) {
    // Every call replaces the contents, so one string serves all the checks.
    std::string body;
    EXPECT_EQ(encode_text_body("short\nlines\n", body), TransferEncoding::SevenBit);
    EXPECT_EQ(body, "short\r\nlines\r\n");

    EXPECT_EQ(encode_text_body("caf\xc3\xa9 au lait", body), TransferEncoding::QuotedPrintable);
    EXPECT_EQ(body, "caf=C3=A9 au lait");

    std::string greek;
    for (int i = 0; i < 50; ++i) greek += "\xce\xb1\xce\xb2";
    // The 200 bytes are all non-ASCII: quoted-printable would need 600 characters, base64 needs
    // 268.
    EXPECT_EQ(encode_text_body(greek, body), TransferEncoding::Base64);
    expect_lines_within(body, 76);

    std::string long_ascii(200, 'a');
    // Pure ASCII, but a line of 200 characters is still encoded so that it can be wrapped.
    EXPECT_EQ(encode_text_body(long_ascii, body), TransferEncoding::QuotedPrintable);
    expect_lines_within(body, 76);
}

TEST(TransferEncoding, QuotedPrintableEdges) {
    EXPECT_EQ(quoted_printable("a=b"), "a=3Db");
    // A space at the end of a line may be stripped on the way, so it is encoded.
    EXPECT_EQ(quoted_printable("trailing \r\nnext"), "trailing=20\r\nnext");
    // A leading dot has a meaning in SMTP, and a line starting with From marks a new message in
    // mbox files, so the first character of each is encoded.
    EXPECT_EQ(quoted_printable(".dot\r\nFrom me"), "=2Edot\r\n=46rom me");
    // 57 bytes fill one line of 76 characters plus CRLF; byte 58 starts the next line.
    EXPECT_EQ(base64_lines(std::string(57, 'x')).size(), 78u);
    EXPECT_EQ(base64_lines(std::string(58, 'x')).find("\r\n"), 76u);
}

TEST(TransferEncoding, Base64LinesDecodeBackAtEverySize) {
    // The sizes sit around the three-byte group and around one and two full lines of 57 bytes,
    // with the empty input as the lowest case.
    for (std::size_t n : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 113u, 114u, 115u, 4096u}) {
        SCOPED_TRACE(n);
        std::string bytes;
        // Because 151 is odd, the sequence passes through all 256 byte values before it repeats.
        for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>((i * 151 + 7) % 256);
        const std::string lines = base64_lines(bytes);
        // Four characters per started group of three bytes, plus a CRLF per started line. For 58
        // bytes that is 80 + 4 = 84, and for none it is 0.
        EXPECT_EQ(lines.size(), (n + 2) / 3 * 4 + (n + 56) / 57 * 2);
        std::string joined;
        std::size_t pos = 0;
        while (pos < lines.size()) {
            auto eol = lines.find("\r\n", pos);
            // Has to stop the test: adding 2 to npos would wrap pos back to 1 and the loop could
            // run without end.
            ASSERT_NE(eol, std::string::npos) << "every line ends in CRLF";
            EXPECT_LE(eol - pos, 76u);
            joined += lines.substr(pos, eol - pos);
            pos = eol + 2;
        }
        auto back = base64_decode(joined);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(back->begin(), back->end()), bytes);
    }
}

TEST(MimePartWriter, SizeHintCoversWhatIsWritten) {
    // The writer reserves the hint once; a short hint copies a large body again.
    auto leaf = [](std::size_t body) {
        MimePart p;
        p.add_header("Content-Type", "application/octet-stream");
        p.body = std::string(body, 'A');
        return p;
    };
    MimePart single = leaf(10);
    MimePart two = make_multipart("mixed");
    two.parts = {leaf(100), leaf(1)};
    // A multipart inside a multipart checks that the hint also counts the boundaries and headers
    // of inner levels. Tiny bodies make that overhead the larger share.
    MimePart nested = make_multipart("mixed");
    MimePart alt = make_multipart("alternative");
    alt.parts = {leaf(5), leaf(6)};
    nested.parts.push_back(alt);
    nested.parts.push_back(leaf(3000));
    MimePart empty = make_multipart("mixed");
    for (const MimePart* p : {&single, &two, &nested, &empty}) {
        std::string out;
        p->write(out);
        // The hint may be too large but not too small.
        EXPECT_GE(p->size_hint(), out.size());
    }
}

TEST(AddressParser, AcceptsMailboxesAndGivesTheFiveErrors) {
    struct Ok {
        std::string entry;
        // Empty when the entry has no display name, as with a bare address or one in brackets
        // alone.
        std::optional<std::string> name;
        std::string address;
    } good[] = {
        {"a@b.test", std::nullopt, "a@b.test"},
        {"  a@b.test ", std::nullopt, "a@b.test"},
        {"Jane Doe <jane@b.test>", "Jane Doe", "jane@b.test"},
        {"\"Doe, Jane\" <jane@b.test>", "Doe, Jane", "jane@b.test"},
        {"<jane@b.test>", std::nullopt, "jane@b.test"},
        {"j\xc3\xb6rg@b\xc3\xbc.test", std::nullopt, "j\xc3\xb6rg@b\xc3\xbc.test"},
        {"a@[127.0.0.1]", std::nullopt, "a@[127.0.0.1]"},
    };
    for (const auto& c : good) {
        auto m = parse_mailbox(c.entry);
        ASSERT_TRUE(m.ok()) << c.entry << ": " << m.error().text();
        EXPECT_EQ(m->name, c.name) << c.entry;
        EXPECT_EQ(m->address, c.address) << c.entry;
    }
    struct Bad {
        std::string entry;
        // The expected reason. Where an entry breaks more than one rule, this also fixes which one
        // is reported: a line break counts as bad input although the brackets balance.
        std::string_view text;
    } bad[] = {
        {"jane", address_error::kMissingPart},
        {"@b.test", address_error::kMissingPart},
        {"jane@", address_error::kMissingPart},
        {"Jane <jane@b.test", address_error::kUnbalanced},
        {"jane@b.test>", address_error::kUnbalanced},
        {"Jane <<jane@b.test>>", address_error::kUnbalanced},
        {"ja ne@b.test", address_error::kUser},
        {".jane@b.test", address_error::kUser},
        {"ja..ne@b.test", address_error::kUser},
        {"jane@b_c.test", address_error::kDomain},
        {"jane@-b.test", address_error::kDomain},
        {"jane@b..test", address_error::kDomain},
        {"", address_error::kInput},
        {"Eve <a@b.test\r\nBcc: c@d.test>", address_error::kInput},
    };
    // The text compared below starts with an English word, so the language is set first.
    set_ui_language(UiLanguage::English);
    for (const auto& c : bad) {
        auto m = parse_mailbox(c.entry);
        ASSERT_FALSE(m.ok()) << c.entry;
        EXPECT_EQ(m.error().text(), "invalid: " + std::string(c.text)) << c.entry;
    }
    // One bad entry fails the whole list, and the good address before it is not returned on its
    // own. inner() gives the reason without the prefix.
    auto list = parse_mailbox_list({"a@b.test", "broken", "x"});
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().inner(), address_error::kMissingPart);
}

TEST(MessageIds, OwnFormAndBracketing) {
    std::regex own("<[0-9a-f]{32}@([^>]*)>");
    struct Case {
        std::string sender, domain;
    } cases[] = {
        {"me@example.test", "example.test"}, {"me@ example.test ", "example.test"},
        {"a@b@c.test", "c.test"},            {"nobody", std::string(kPlaceholderMessageIdDomain)},
        {"me@  ", std::string(kPlaceholderMessageIdDomain)},
    };
    for (const auto& c : cases) {
        std::smatch m;
        auto id = make_message_id(c.sender);
        ASSERT_TRUE(std::regex_match(id, m, own)) << id;
        EXPECT_EQ(m[1].str(), c.domain);
        // Skips the opening bracket and twelve hex digits; the thirteenth digit of a UUID is its
        // version.
        EXPECT_EQ(id[1 + 12], '4') << "version 4 UUID";
    }
    EXPECT_NE(make_message_id("a@b.test"), make_message_id("a@b.test"));

    // Outer spaces and brackets are stripped, however many, and one pair is put back. The inside
    // is not checked, so a space there passes, but an empty inside gives no result.
    EXPECT_EQ(bracket_message_id("  <<x@y>> "), "<x@y>");
    EXPECT_EQ(bracket_message_id("x@y"), "<x@y>");
    EXPECT_EQ(bracket_message_id("a b"), "<a b>");
    EXPECT_FALSE(bracket_message_id("<>"));
    EXPECT_FALSE(bracket_message_id("   "));

    // Normalises in the same way but also refuses spaces, quotes, backslashes, line breaks and a
    // missing @.
    EXPECT_EQ(validate_message_id(" <<x@y>> "), "<x@y>");
    for (std::string bad : {"a b@y", "a\"b@y", "a\\b@y", "noat", "x@y\r\nBcc: z@w", "<>"})
        EXPECT_FALSE(validate_message_id(bad)) << bad;
}

TEST(MimeRandom, BoundaryAndDate) {
    auto b = mime_boundary();
    EXPECT_EQ(b.size(), 40u);
    // Letters and digits need no quoting in the Content-Type header, and 40 characters stay below
    // the MIME limit of 70 for a boundary.
    EXPECT_TRUE(std::regex_match(b, std::regex("[A-Za-z0-9]{40}")));
    EXPECT_NE(b, mime_boundary());
    // 2026-12-17 02:24:18 UTC was a Thursday.
    auto t = std::chrono::system_clock::from_time_t(1797474258);
    // The date is written in UTC with a fixed +0000, so the expected text does not depend on the
    // time zone of the machine.
    EXPECT_EQ(rfc5322_date(t), "Thu, 17 Dec 2026 02:24:18 +0000");
}

}  // namespace
}  // namespace velta::mail

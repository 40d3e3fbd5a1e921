/*
 * Checks both directions of format=flowed text. Decoding joins lines that end in a space, strips
 * stuffing and writes LF; encoding wraps at 76 characters, stuffs lines that would be misread and
 * writes CRLF. Tables pin the special lines, and the later tests wrap long paragraphs and decode
 * them again to prove that nothing is lost.
 */
#include "mail/mime/flowed.h"

#include <gtest/gtest.h>

namespace velta::mail {
namespace {

struct DecodeCase {
    const char* name;
    std::string_view in;
    bool del_sp;
    std::string_view out;
};

TEST(FlowedDecode, Table) {
    // A line ending in a space stays pending until a fixed line completes it. In the last case the
    // empty line completes "a " with no text, so one line feed is left; a change of quote depth
    // also writes the pending text, with its space.
    const DecodeCase cases[] = {
        {"soft break keeps space", "Hello \nworld", false, "Hello world"},
        {"DelSp removes space", "Hello \nworld", true, "Helloworld"},
        {"quoted paragraph", "> quoted \n> text", false, "> quoted text"},
        {"depth change writes pending out", "> a \n>> b", false, "> a \n>> b"},
        {"signature never flowed", "-- \nsig", false, "-- \nsig"},
        {"signature appended to flowed paragraph", "a \n-- ", false, "a -- "},
        {"stuffed From", " From here", false, "From here"},
        {"lone stuffed space is empty line", " ", false, ""},
        {"bare quote marker", ">", false, "> "},
        {"CRLF becomes LF, trailing LF kept", "a\r\nb\r\n", false, "a\nb\n"},
        {"pending paragraph at end", "open ", false, "open "},
        {"empty text", "", false, ""},
        {"empty line ends nothing special", "a \n\nb", false, "a \nb"},
    };
    for (const auto& c : cases) EXPECT_EQ(flowed_decode(c.in, c.del_sp), c.out) << c.name;
}

struct EncodeCase {
    const char* name;
    std::string_view in;
    std::string_view out;
};

TEST(FlowedEncode, Table) {
    // The table holds views, so this string has to outlive it. With no space to break at, the word
    // stays whole although it passes 76.
    const std::string long_word(100, 'w');
    const EncodeCase cases[] = {
        {"From is stuffed", "From me", " From me"},
        {"quote gets a space", ">quoted", "> quoted"},
        {"spaced markers are content", "> > x", "> > x"},
        {"signature dashes", "--", "-- "},
        {"signature kept", "-- ", "-- "},
        {"trailing spaces dropped", "a   ", "a"},
        {"empty text", "", ""},
        {"trailing line feed", "x\n", "x\r\n"},
        {"leading space stuffed", " indented", "  indented"},
        {"leading marker only when unquoted", "a\n>b", "a\r\n> b"},
        {"long word alone", long_word, long_word},
    };
    for (const auto& c : cases) EXPECT_EQ(flowed_encode(c.in), c.out) << c.name;
}

// Keeps empty pieces, so "x\r\n" gives "x" and "". The result has at least one element, which
// makes back() valid for the callers.
std::vector<std::string> split_crlf(const std::string& s) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        auto p = s.find("\r\n", start);
        lines.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 2;
    }
    return lines;
}

// Counts UTF-8 characters by skipping continuation bytes, which have the form 10xxxxxx: "ä" is two
// bytes but counts once.
std::size_t chars(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

TEST(FlowedEncode, WrapsAt76AndRoundTrips) {
    struct Para {
        std::string text;
        std::string prefix;
    };
    std::string words;
    while (words.size() < 200) words += "lorem ipsum dolor ";
    // The encoder drops trailing spaces, so a paragraph ending in one would not come back equal.
    words.pop_back();
    std::string umlauts;  // two bytes a character: widths count characters
    while (chars(umlauts) < 300) umlauts += "äöü ßéè ";
    umlauts.pop_back();
    const Para paras[] = {{words, ""}, {umlauts, ""}, {"> " + words, "> "}, {">> " + words, ">> "}};
    for (const auto& p : paras) {
        const std::string enc = flowed_encode(p.text);
        const auto lines = split_crlf(enc);
        ASSERT_GT(lines.size(), 1u) << p.text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].starts_with(p.prefix));
            std::string body = lines[i];
            // Each line but the last must end in the space that marks a soft break. It is removed
            // before measuring because it lies outside the 76, while the quote prefix counts.
            if (i + 1 < lines.size()) {
                ASSERT_EQ(body.back(), ' ');
                body.pop_back();
            }
            EXPECT_LE(chars(body), 76u) << body;
        }
        EXPECT_NE(lines.back().back(), ' ');
        // Decoding gives the paragraph back (quoted ones in the "> " form).
        std::string expected = p.text;
        if (p.prefix == ">> ") expected = ">> " + words;
        EXPECT_EQ(flowed_decode(enc, false), expected);
    }
}

TEST(FlowedEncode, BreaksBeforeWordThatWouldPassLimit) {
    // 70 characters then a 7-character word: 70 + 1 + ... the word goes down.
    const std::string first(70, 'a');
    // 70 + 1 + 7 = 78 passes the limit, so the break falls after the space.
    const std::string enc = flowed_encode(first + " bbbbbbb cc");
    EXPECT_EQ(enc, first + " \r\nbbbbbbb cc");
    // A word that ends exactly at 76 stays on the line.
    const std::string exact = flowed_encode(first + " bbbbb x");
    // 70 + 1 + 5 = 76 still fits; x would make 78 and moves down.
    EXPECT_EQ(exact, first + " bbbbb \r\nx");
}

TEST(FlowedEncode, DoubleSpacesSurviveRoundTrip) {
    std::string text;
    for (int i = 0; i < 30; ++i) text += "word  ";
    // The text is 30 * 6 + 3 = 183 characters, so it has to wrap among the double spaces. A space
    // that lands at the start of a line must be stuffed, as the decoder strips one there.
    text += "end";
    EXPECT_EQ(flowed_decode(flowed_encode(text), false), text);
}

}  // namespace
}  // namespace velta::mail

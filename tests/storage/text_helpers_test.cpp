// Row helpers and the search text of HTML bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/row_helpers.h"
#include "storage/search_text.h"

namespace velta::storage {
namespace {

TEST(RowHelpers, JsonListIsEmptyUnlessAnArrayOfStrings) {
    using L = std::vector<std::string>;
    // A missing value and an unusable one both give an empty list, so callers can't tell them
    // apart from "[]".
    EXPECT_EQ(db_parse_json_list(std::nullopt), L{});
    // All or nothing: a wrong element type, text after the array, a trailing comma or a bare
    // string empties the whole list, and "a" is not kept from "[\"a\"] x".
    for (const char* bad : {"not json", "[1, 2]", "{\"a\":\"b\"}", "[\"a\"] x", "[\"a\",]", "\"a\""})
        EXPECT_EQ(db_parse_json_list(std::string(bad)), L{}) << bad;
    EXPECT_EQ(db_parse_json_list(std::string(" [\"a\", \"b\\u00e9\\n\"] ")), (L{"a", "b\xC3\xA9\n"}));
    // A surrogate pair joins into one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four
    // bytes in UTF-8.
    EXPECT_EQ(db_parse_json_list(std::string("[\"\\ud83d\\ude00\"]")), (L{"\xF0\x9F\x98\x80"}));
    EXPECT_EQ(db_parse_json_list(std::string("[]")), L{});
}

TEST(RowHelpers, SearchSenderText) {
    EXPECT_EQ(search_sender_text("Bob", "bob@x"), "Bob bob@x");
    EXPECT_EQ(search_sender_text(std::nullopt, "bob@x"), "bob@x");
    // An empty name still counts as present and keeps its separating space, unlike a missing one,
    // which leaves no space behind.
    EXPECT_EQ(search_sender_text("", "bob@x"), " bob@x");
    EXPECT_EQ(search_sender_text(std::nullopt, std::nullopt), "");
}

TEST(SearchText, HtmlToSearchText) {
    struct Case { const char* html; const char* text; };
    // Tags turn into spaces and runs of space shrink to one. References are decoded once, after
    // tags are taken out, so "&lt;b&gt;" stays as text and "&amp;lt;" stops at "&lt;". 55296 is
    // 0xD800, a surrogate and no character, so that reference stays as written. An unclosed "<"
    // swallows the rest, as in "a < b". Currency codes count only as separate words: "chf 20"
    // changes, "100EUR" doesn't.
    const Case cases[] = {
        {"  a \n\t b  ", "a b"},
        {"un<SCRIPT type=x>alert(1)</script >deux", "un deux"},
        {"un<style>p{}</style>deux", "un deux"},
        {"un<script>jamais fermé", "un"},
        {"un<script>x</script", "un"},
        {"x<b>bold</b>y", "x bold y"},
        {"3 > 2", "3 2"},
        {"a < b", "a"},
        {"&lt;b&gt;", "<b>"},
        {"&nbsp;&nbsp;x", "x"},
        {"&#233;t&#xE9;", "été"},
        {"&#x+41;", "A"},
        {"&#55296;", "&#55296;"},
        {"&inconnu;", "&inconnu;"},
        {"AT&T", "AT&T"},
        {"&amp;lt;", "&lt;"},
        {"5€", "5 euros"},
        {"&euro;5", "euros 5"},
        {"$10 USD", "dollars 10 dollars"},
        {"chf 20", "francs 20"},
        {"100EUR", "100EUR"},
        {"", ""},
    };
    for (const Case& k : cases) EXPECT_EQ(db_html_to_search_text(k.html), k.text) << k.html;
}

// HTML pieces the leading-part conversion has to get right wherever its cut
// falls: scripts, styles, tags and references around the cut, words and
// currency marks split by it, non-ASCII text and white space of all kinds.
const char* const kHtmlPieces[] = {
    "<script>var a = '<b>'; if (a < b) go();</script>",
    "<style>\n p { margin: 0 }\n</style>",
    "<!-- a comment with <b>tags</b> and spaces -->",
    "<a href=\"https://example.org/x?a=1&amp;b=2\" title=\"two words\">link</a>",
    "caf&eacute; &amp; cr&#232;me &#x20AC; 5 &nbsp; &hellip; &lt;b&gt;",
    "prix 5\xE2\x82\xAC ou $10 ou 3\xC2\xA3 ou 4\xC2\xA5, 6 EUR, 7 usd, 8 Chf",
    "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xC2\xA0nbsp\xE2\x80\x83" "em\xE3\x80\x80ideo",
    "word<b>join</b>ed &amp no semicolon & x &#99999999; &#x41",
    "tab\tand\r\nnewlines\n\n\nmany    spaces > stray",
};

std::string filler_text(std::size_t bytes) {
    static const std::string words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do ";
    std::string out;
    while (out.size() < bytes) out += words;
    // Cuts to the exact length, possibly inside a word. The words are ASCII, so no character is
    // split.
    out.resize(bytes);
    return out;
}

std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). For C3 A9 the first
    // counts and the second doesn't, giving 1.
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

TEST(SearchText, HeadIsTheStartOfTheWholeText) {
    std::vector<std::string> inputs;
    // Moving each piece along in steps of 7 bytes, from 0 to 399, puts the cut before, inside and
    // after it. That makes 58 positions for each of the pieces, in two surroundings.
    for (const char* piece : kHtmlPieces)
        for (std::size_t lead = 0; lead < 400; lead += 7) {
            inputs.push_back("<p>" + filler_text(lead) + piece + filler_text(300) + "</p>");
            inputs.push_back(filler_text(lead) + piece + piece + piece);
        }
    // Constructs left open run to the end of the input.
    inputs.push_back(filler_text(500) + "<script>never closed " + filler_text(500));
    inputs.push_back(filler_text(500) + "<b class=\"open " + filler_text(500));
    // The style block is far longer than the text asked for, so the head must read past it to find
    // any words.
    inputs.push_back("<style>" + filler_text(2000) + "</style>" + filler_text(100));
    for (const std::string& html : inputs)
        for (std::size_t min_chars : {std::size_t{20}, std::size_t{180}}) {
            const std::string whole = db_html_to_search_text(html);
            const std::string head = db_html_to_search_text_head(html, min_chars);
            // The head must be an exact prefix, so a word or reference cut in half, or a currency
            // mark changed differently, fails here.
            ASSERT_TRUE(whole.starts_with(head)) << min_chars << " in " << html;
            // A short text has to come whole: with 150 characters in all and 180 asked for, at
            // least 150 are required.
            ASSERT_GE(code_points(head), std::min(min_chars, code_points(whole))) << html;
        }
    // Plain HTML stops early.
    const std::string long_text = "<p>" + filler_text(5000) + "</p>";
    // Returning the whole text would pass all the checks above; this one shows that the work stops
    // early on a 5007-byte input.
    EXPECT_LT(db_html_to_search_text_head(long_text, 180).size(), 1000u);
}

}  // namespace
}  // namespace velta::storage

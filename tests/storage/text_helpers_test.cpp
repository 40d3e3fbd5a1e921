// Row helpers and the search text of HTML bodies.
#include <gtest/gtest.h>

#include "storage/row_helpers.h"
#include "storage/search_text.h"

namespace velta::storage {
namespace {

TEST(RowHelpers, JsonListIsEmptyUnlessAnArrayOfStrings) {
    using L = std::vector<std::string>;
    EXPECT_EQ(db_parse_json_list(std::nullopt), L{});
    for (const char* bad : {"not json", "[1, 2]", "{\"a\":\"b\"}", "[\"a\"] x", "[\"a\",]", "\"a\""})
        EXPECT_EQ(db_parse_json_list(std::string(bad)), L{}) << bad;
    EXPECT_EQ(db_parse_json_list(std::string(" [\"a\", \"b\\u00e9\\n\"] ")), (L{"a", "b\xC3\xA9\n"}));
    EXPECT_EQ(db_parse_json_list(std::string("[\"\\ud83d\\ude00\"]")), (L{"\xF0\x9F\x98\x80"}));
    EXPECT_EQ(db_parse_json_list(std::string("[]")), L{});
}

TEST(RowHelpers, SearchSenderText) {
    EXPECT_EQ(search_sender_text("Bob", "bob@x"), "Bob bob@x");
    EXPECT_EQ(search_sender_text(std::nullopt, "bob@x"), "bob@x");
    EXPECT_EQ(search_sender_text("", "bob@x"), " bob@x");
    EXPECT_EQ(search_sender_text(std::nullopt, std::nullopt), "");
}

TEST(SearchText, HtmlToSearchText) {
    struct Case { const char* html; const char* text; };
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

}  // namespace
}  // namespace velta::storage

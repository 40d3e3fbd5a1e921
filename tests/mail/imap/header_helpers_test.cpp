// Header values, message ids and the reply flags of FETCH items.
#include "mail/imap/header_helpers.h"

#include <gtest/gtest.h>

namespace velta::imap {
namespace {

// Names are given in lower case. An indented line without a colon continues the value above it,
// but one with a colon starts a field of its own, as the "hidden" row shows. Bad bytes are
// replaced before the pieces are joined: E2 82 at the end of one field and AC at the start of the
// next give two replacement characters, not one valid character.
TEST(HeaderValue, UnfoldingRepeatsAndNames) {
    struct Case {
        const char* what;
        std::string block;
        const char* name;
        std::string want;
    } cases[] = {
        {"folded over two lines", "Subject: Hello\r\n  world\r\nFrom: a@b\r\n", "subject", "Hello world"},
        {"spaces before the colon", "Subject  : spaced\r\n", "subject", "spaced"},
        {"capitals match lower case", "SUBJECT: loud\n", "subject", "loud"},
        {"twice: appended with nothing between", "X-A: one\r\nX-B: b\r\nX-A: two\r\n", "x-a", "onetwo"},
        {"a fold of another field is not taken", "X-B: b\r\n  more\r\nX-A: a\r\n", "x-a", "a"},
        {"continuation of another field holding a colon", "X-B: b\r\n X-A: hidden\r\n", "x-a", "hidden"},
        {"the walk goes past an empty line", "X-B: b\r\n\r\nX-A: late\r\n", "x-a", "late"},
        {"absent", "X-B: b\r\n", "x-a", ""},
        {"invalid UTF-8 is replaced", "X-A: caf\xe9\r\n", "x-a", "caf\xEF\xBF\xBD"},
        // Replaced as in the whole block: halves of one character in two
        // fields or two lines never join into it.
        {"a character split over two fields", "X-A: a\xE2\x82\r\nX-A: \xAC" "b\r\n", "x-a",
         "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
        {"a character split over a fold", "X-A: a\xC3\r\n \xA9" "b\r\n", "x-a", "a\xEF\xBF\xBD \xEF\xBF\xBD" "b"},
        {"cut at the end of the block", "X-A: \xF0\x9F\x98", "x-a", "\xEF\xBF\xBD"},
        {"a bad byte before the colon of another field", "X\xFF: hidden\r\nX-A: \xC3\xA9t\xC3\xA9\r\n", "x-a",
         "\xC3\xA9t\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(header_value(c.block, c.name), c.want);
    }
}

// Ids come back without their angle brackets, in order of first appearance. Spaces just inside the
// brackets are trimmed, while an id without "@" or with a space in the middle is dropped. An
// opening bracket that is never closed gives nothing, and the ids before it are kept.
TEST(MessageIds, OnlyPlausibleIdsEachOnce) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
    } cases[] = {
        {"<a@x> <b@y> <a@x>", {"a@x", "b@y"}},
        {"<no-at> < c@z > <with space@x>", {"c@z"}},
        {"<a@x> <unclosed@y", {"a@x"}},
        {"<a@x>\r\n\t<b@y>\r\n <c@z>", {"a@x", "b@y", "c@z"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_message_ids(c.text), c.want);
    }
}

// Keywords such as $Forwarded match in any case but as whole words, so "$Forwarded2" does not
// count. \Answered must be spelled exactly so.
TEST(ReplyFlags, SystemFlagsExactKeywordsAnyCase) {
    struct Case {
        std::vector<std::string> flags;
        bool answered, forwarded, mdn;
    } cases[] = {
        {{"\\Answered", "$forwarded"}, true, true, false},
        {{"$MDNSENT"}, false, false, true},
        {{"\\answered", "$Forwarded2"}, false, false, false},  // system flags by exact spelling
        {{}, false, false, false},
    };
    for (const auto& c : cases) {
        FetchData item;
        // Sets the flags even for the empty row, which stands for a FLAGS item with nothing in it.
        // The check after the loop covers an item whose flags were never set.
        item.flags = c.flags;
        const ReplyFlags f = fetch_reply_flags(item);
        EXPECT_EQ(f.answered, c.answered);
        EXPECT_EQ(f.forwarded, c.forwarded);
        EXPECT_EQ(has_mdn_sent_flag(item), c.mdn);
    }
    EXPECT_FALSE(fetch_reply_flags(FetchData{}).answered);  // no FLAGS item at all
}

}  // namespace
}  // namespace velta::imap

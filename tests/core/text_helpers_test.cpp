/*
 * Pins the exact output of the text helpers for message ids, XML, embedding input and subject
 * lines, and of the Regex wrapper the subject patterns are used through. Most tests walk a table
 * of input and expected output, so a new edge case is one more row. The pattern tests also check
 * where a match begins and ends, not just that there is one.
 */
#include "core/mail_embedding_text.h"
#include "core/message_id.h"
#include "core/regex.h"
#include "core/subject_patterns.h"
#include "core/xml_escape.h"

#include <gtest/gtest.h>

namespace velta {
namespace {

TEST(NormalizeMessageId, StripsBlanksAndBracketRunsAtTheEnds) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<abc@example.org>", "abc@example.org"},
        {"abc@example.org", "abc@example.org"},
        {"  <<abc@example.org> ", "abc@example.org"},
        {" <<abc@x>> ", "abc@x"},
        {" < <abc@x> > ", "<abc@x>"},  // a blank between brackets ends the run
        {"<>", ""},
        {"<<>>", ""},
        {"", ""},
        {"<A b<c>d@X>", "A b<c>d@X"},  // inside: case, blanks and brackets kept
        {"\u00a0<id@x>\u3000", "id@x"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_message_id(c.in), c.out) << c.in;
}

// Were the ampersand replaced last, those of the entities just written would be escaped again.
// Text that is already escaped gets escaped once more, so callers must pass raw text.
TEST(XmlEscape, FiveEntitiesAmpersandFirst) {
    EXPECT_EQ(xml_escape(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
    EXPECT_EQ(xml_escape("plain é"), "plain é");
}

// Absent and empty differ: an absent part adds no line, an empty one does. With name "", address
// "a@b@c" and snippet "", the parts "", "b" and "" join to "\nb\n". The domain ends at a second at
// sign, and an address without one adds nothing.
TEST(MailEmbeddingText, PresentPartsOnePerLineDomainOnly) {
    using S = std::optional<std::string_view>;
    const S none;
    const struct {
        S name, address, subject, snippet;
        const char* out;
    } cases[] = {
        {"Alice", "alice@example.org", "Hello", none, "Alice\nexample.org\nHello"},
        {none, none, "Only", none, "Only"},
        {none, "no-at-sign", "Subj", "snip", "Subj\nsnip"},
        {"", "a@b@c", none, "", "\nb\n"},  // present but empty parts keep their line
        {none, "a@", none, none, ""},
        {none, none, none, none, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mail_embedding_text(c.name, c.address, c.subject, c.snippet), c.out)
            << c.out;
    }
}

// A reply word needs a colon after it, plain or full-width, with an optional counter between them.
// The word's length is bounded: the 21 letters of the last row are too many.
TEST(SubjectPatterns, ReplyPrefix) {
    const struct {
        const char* subject;
        std::optional<std::string_view> word;
    } cases[] = {
        {"Re: hello", "Re"},
        {"  AW[2]: Termin", "AW"},
        {"Fwd (3) : x", "Fwd"},
        {"SV^4:x", "SV"},
        {"回复：会议", "回复"},
        {"Re hello", std::nullopt},
        {"Re ", std::nullopt},
        {"averyveryverylongword: x", std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = REPLY_PREFIX_RE().find(c.subject);
        if (!c.word) {
            EXPECT_FALSE(m) << c.subject;
            continue;
        }
        // Stops here on a missing match, since the next lines dereference it.
        ASSERT_TRUE(m) << c.subject;
        EXPECT_EQ(m->group(1), c.word);
        // Leading blanks belong to the match, so cutting the subject at the match's end removes
        // them along with the prefix.
        EXPECT_EQ(m->begin, 0u);
    }
}

TEST(SubjectPatterns, TagAndForwardSuffix) {
    auto tag = SUBJECT_TAG_RE().find("  [list-users] Re: x");
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->group(1), "[list-users]");
    // The match takes the blanks on both sides of the tag, 2 + 12 + 1 = 15 bytes, so what follows
    // starts right at "Re: x".
    EXPECT_EQ(tag->end, std::string_view("  [list-users] ").size());
    EXPECT_FALSE(SUBJECT_TAG_RE().find("[] x"));
    EXPECT_FALSE(SUBJECT_TAG_RE().find("[" + std::string(61, 'a') + "] x"));
    // 60 characters, not bytes.
    std::string sixty;
    // Each é is two bytes in UTF-8, so these 60 characters are 120 bytes and would fail a limit
    // counted in bytes.
    for (int i = 0; i < 60; ++i) sixty += "é";
    EXPECT_TRUE(SUBJECT_TAG_RE().find("[" + sixty + "]"));

    // The blanks around the suffix go with it, and only a suffix at the very end counts.
    EXPECT_EQ(FWD_SUFFIX_RE().replace_all("Report  (FWD) ", ""), "Report");
    EXPECT_FALSE(FWD_SUFFIX_RE().is_match("Report (fwd) later"));
}

TEST(Regex, ReplaceAllAndBadInput) {
    Regex digits(R"(\d+)");
    EXPECT_EQ(digits.replace_all("a1b22c", "#"), "a#b#c");
    // An empty match must still move the search on: x* matches emptily before a, before b and at
    // the end, giving three dashes.
    EXPECT_EQ(Regex("x*").replace_all("ab", "-"), "-a-b-");
    EXPECT_FALSE(digits.find("\xff\xfe"));  // not UTF-8: no match, no fault
    EXPECT_THROW(Regex("("), std::invalid_argument);
}

}  // namespace
}  // namespace velta

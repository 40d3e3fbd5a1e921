/*
 * Pins three small parsers that turn one protocol line or response into a value, or into nullopt
 * when it does not qualify. They cover POP3 UIDL lines, the name and value fields of reports, and
 * the choice of the raw message among fetched attributes. Each case compares the whole result, so
 * a change in any member shows up.
 */
#include "mail/mime/line_helpers.h"

#include <gtest/gtest.h>

namespace velta::mail {
namespace {

TEST(LineHelpers, Pop3UidlLines) {
    // The number must fill its token and fit 32 bits: 4294967295 passes, one more is rejected
    // rather than wrapped. Text after the id is ignored. In the no-break space case the escape
    // ends only because i is no hex digit; an id starting with a to f would need a split literal.
    const std::pair<std::string_view, std::optional<UidlEntry>> cases[] = {
        {"1 abc", UidlEntry{1, "abc"}},
        {"+1 abc", UidlEntry{1, "abc"}},
        {"  1\t\tabc  extra ", UidlEntry{1, "abc"}},
        {"4294967295 z", UidlEntry{4294967295u, "z"}},
        {"1\xC2\xA0id", UidlEntry{1, "id"}},  // no-break space separates too
        {"1", std::nullopt},
        {"-1 abc", std::nullopt},
        {"4294967296 abc", std::nullopt},
        {"abc def", std::nullopt},
        {"+ abc", std::nullopt},
        {"", std::nullopt},
        {"1a b", std::nullopt},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(pop3_parse_msg_number(line), want) << line;
}

TEST(LineHelpers, ReportFieldLines) {
    // The first colon splits, so later ones stay in the value. Only ASCII letters of the name are
    // lowered, which leaves Ü as it is, and a lone colon gives two empty strings instead of
    // nullopt.
    const std::pair<std::string_view, std::optional<ReportField>> cases[] = {
        {"Status: 5.1.1", ReportField{"status", "5.1.1"}},
        {"Action:failed", ReportField{"action", "failed"}},
        {"DIAGNOSTIC-CODE: smtp; 550 5.1.1: bad", ReportField{"diagnostic-code", "smtp; 550 5.1.1: bad"}},
        {":", ReportField{"", ""}},
        {"  Ünïcode-Name  :  Value  ", ReportField{"Ünïcode-name", "Value"}},
        {"no colon here", std::nullopt},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(split_field_line(line), want) << line;
}

TEST(LineHelpers, FetchedRawMessage) {
    using Kind = FetchBodyAttribute::Kind;
    // An empty section name stands for the whole message; "HEADER" or "1" names only a piece and
    // does not qualify.
    const std::vector<FetchBodyAttribute> whole = {{Kind::BodySection, "", std::string("raw mail")}};
    EXPECT_EQ(fetched_raw_message({}, 7, whole), (FetchedRawMessage{"raw mail", 7, false, false}));
    EXPECT_EQ(fetched_raw_message({"\\Seen", "\\Flagged", "$Junk"}, 7, whole), (FetchedRawMessage{"raw mail", 7, true, true}));
    // Flags match by exact case, so these spellings set neither bool.
    EXPECT_EQ(fetched_raw_message({"\\seen", "\\FLAGGED"}, 7, whole), (FetchedRawMessage{"raw mail", 7, false, false}));
    EXPECT_FALSE(fetched_raw_message({"\\Seen"}, std::nullopt, whole));
    EXPECT_FALSE(fetched_raw_message({}, 7, {{Kind::BodySection, "HEADER", std::string("h")}}));
    EXPECT_FALSE(fetched_raw_message({}, 7, {{Kind::BodySection, "", std::nullopt}}));
    // The first whole-message attribute with data counts, RFC822 included.
    const std::vector<FetchBodyAttribute> several = {{Kind::BodySection, "1", std::string("part")},
                                                     {Kind::Rfc822, "", std::string("first")},
                                                     {Kind::BodySection, "", std::string("second")}};
    // Section "1" is passed over, then position decides and not the kind: Rfc822 wins because it
    // stands before the whole BodySection.
    EXPECT_EQ(fetched_raw_message({}, 9, several)->raw, "first");
}

}  // namespace
}  // namespace velta::mail

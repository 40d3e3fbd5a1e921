// Automatic mail told from header blocks: receipts, reactions, calendar
// replies, delivery reports, automatic replies, and when only the body
// structure can tell.
#include <gtest/gtest.h>

#include "mail/imap/extra_kind.h"
#include "message/mail_kind.h"

namespace velta::mail {
namespace {

// Three independent questions are put to the same header block, and their answers may overlap. The
// row with two content-type lines shows it: the second line makes the kind "receipt" while the
// first still makes the block a delivery report.
TEST(AutomaticMailHeaders, SummaryKindAndDeliveryReports) {
    struct Case {
        const char* what;
        std::string block;
        // Empty when the headers name no kind. A bare message/delivery-status stays empty here as
        // well, because a delivery report is told by dsn alone and has no summary kind.
        std::optional<std::string_view> kind;
        bool dsn;
        // True when the headers leave the question open and the body structure has to be read. Of
        // the rows here only multipart/mixed does that; a multipart/report, a text part or an
        // empty block is settled by its headers.
        bool structure_check;
    } cases[] = {
        {"read receipt", "Content-Type: multipart/report;\r\n report-type=disposition-notification\r\n", "receipt",
         false, false},
        {"receipt in a second content-type line", "Content-Type: multipart/report; report-type=delivery-status\r\n"
                                                  "content-type : message/disposition-notification\r\n",
         "receipt", true, false},
        {"reaction disposition", "Content-Disposition:  Reaction ; x=y\r\nContent-Type: text/plain\r\n", "reaction",
         false, false},
        {"calendar reply", "Content-Type: text/calendar; method=\"REPLY\"; charset=utf-8\r\n", "calendar-reply",
         false, false},
        {"calendar request", "Content-Type: text/calendar; method=REQUEST\r\n", std::nullopt, false, false},
        {"bare delivery-status", "Content-Type: message/delivery-status\r\n", std::nullopt, true, false},
        {"plain multipart", "Content-Type: multipart/mixed; boundary=b\r\n", std::nullopt, false, true},
        {"text", "Content-Type: text/plain\r\n", std::nullopt, false, false},
        {"nothing", "", std::nullopt, false, false},
    };
    // The spellings vary on purpose: a folded parameter, a blank before the colon, blanks around
    // "Reaction", a quoted "REPLY". A parser that handled only the plain form would fail some rows
    // and pass others.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(summary_mail_kind(c.block), c.kind);
        EXPECT_EQ(is_delivery_status_report(c.block), c.dsn);
        EXPECT_EQ(may_carry_extra_kind(c.block), c.structure_check);
    }
}

TEST(AutomaticMailHeaders, AutoReplyHeaders) {
    struct Case {
        const char* block;
        bool want;
    } cases[] = {
        {"Auto-Submitted: auto-replied (vacation)\r\n", true},
        {"Auto-Submitted: auto-generated\r\n", false},
        {"Auto-Submitted: no\r\n", false},
        {"X-Autoreply: yes\r\n", true},
        {"X-Autoreply: no\r\n", false},
        {"X-Autorespond: anything\r\n", true},
        {"Precedence: auto_reply\r\n", true},
        {"Precedence: bulk\r\n", false},
        {"Subject: out of office\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(has_autoreply_headers(c.block), c.want);
    }
}

TEST(AutomaticMailHeaders, TypeAndParameters) {
    // One input holds several oddities. Type and parameter names are trimmed and lower-cased, a
    // value keeps its case ("Reply"), "novalue" is dropped for want of an equals sign, and the
    // doubled quotes around b are all stripped.
    const auto p = parse_type_and_params(" Text/Calendar ; METHOD = \"Reply\" ; novalue ; a=\"\"b\"\"");
    EXPECT_EQ(p.type, "text/calendar");
    // Must be an ASSERT, since the next two lines index the vector and would read past its end if
    // a parameter were missing.
    ASSERT_EQ(p.params.size(), 2u);
    EXPECT_EQ(p.params[0], (std::pair<std::string, std::string>{"method", "Reply"}));
    EXPECT_EQ(p.params[1], (std::pair<std::string, std::string>{"a", "b"}));
    // The stored value is "Reply", so the value is compared without regard to case, unlike the
    // name on the following line.
    EXPECT_TRUE(has_method_reply(p.params));
    EXPECT_FALSE(has_method_reply({{"Method", "reply"}}));  // names arrive lower-cased
}

// Builds a part without children. Parameters go in exactly as given, so callers write the names in
// lower case; a missing disposition stays empty rather than becoming an empty string.
imap::BodyStructure leaf(std::string type, std::string subtype, std::vector<std::pair<std::string, std::string>> params = {},
                         std::optional<std::string> disposition = std::nullopt) {
    imap::BodyStructure b;
    b.type = std::move(type);
    b.subtype = std::move(subtype);
    b.params = std::move(params);
    b.disposition = std::move(disposition);
    return b;
}

// Wraps parts in a multipart/mixed that has no parameters and no disposition of its own, so a kind
// detected on the result can only come from the parts.
imap::BodyStructure tree(std::vector<imap::BodyStructure> parts) {
    imap::BodyStructure b;
    b.type = "multipart";
    b.subtype = "mixed";
    b.parts = std::move(parts);
    return b;
}

TEST(AutomaticMailStructure, ExtraKinds) {
    // Mixed case in type, subtype and method value, so each row using this part also checks that
    // the comparison ignores case.
    const auto calendar = leaf("TEXT", "Calendar", {{"method", "Reply"}});
    const auto reaction = leaf("text", "plain", {}, "REACTION");
    auto enclosed = leaf("message", "rfc822");
    // The reaction lies inside the message/rfc822 part. Were the search to go down into it, the
    // last row would give "reaction" instead of nothing.
    enclosed.parts = {tree({reaction})};
    struct Case {
        const char* what;
        imap::BodyStructure part;
        std::optional<std::string_view> want;
    } cases[] = {
        {"calendar reply", calendar, "calendar-reply"},
        {"a request is not a reply", leaf("text", "calendar", {{"method", "REQUEST"}}), std::nullopt},
        {"reaction wins over an earlier calendar reply", tree({calendar, tree({reaction})}), "reaction"},
        {"first kind found", tree({leaf("text", "plain"), calendar}), "calendar-reply"},
        {"an enclosed message is not looked into", tree({leaf("text", "plain"), enclosed}), std::nullopt},
    };
    // A calendar reply cannot end the search at once: in the third row it comes first, yet the
    // reaction nested one level deeper is the answer. Without a reaction, the calendar reply found
    // after a plain text part is returned.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(imap::detect_mail_extra_kind(c.part), c.want);
    }
}

}  // namespace
}  // namespace velta::mail

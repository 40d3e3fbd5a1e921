// The automatic smart category from sender, subject and header block.
#include "message/header_category.h"

#include <gtest/gtest.h>

namespace velta::search {
namespace {

// Rows combine signals to show which one prevails. With a list header, a transactional word gives
// notifications and a promotional one promotions; without either word the same header gives
// newsletters.
TEST(HeaderCategory, SignalsAndDecisions) {
    // Shared by the list rows. The header is what makes subject words count: "Your code" from a
    // person without it stays primary.
    const std::string list = "List-Unsubscribe: <mailto:u@x>\r\n";
    struct Case {
        const char* what;
        // An absent value and an empty one are different inputs: the no-reply row has an empty
        // subject and no header block at all.
        std::optional<std::string> sender, subject, headers;
        std::string_view want;
    } cases[] = {
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt, "primary"},
        {"no-reply sender alone", "no-reply@shop.example", "", std::nullopt, "notifications"},
        {"no-reply spelled with a tag", "No.Reply+tag@x.example", "Hello", std::nullopt, "notifications"},
        {"do_not_reply", "do_not_reply@x.example", "Hello", std::nullopt, "notifications"},
        {"account prefix", "accounting@x.example", "Hello", std::nullopt, "notifications"},
        {"myaccount is not a prefix", "myaccount@x.example", "Hello", std::nullopt, "primary"},
        {"transactional word with a list", "news@x.example", "Your order has shipped", list, "notifications"},
        {"promotion with a list", "news@x.example", "Black Friday sale", list, "promotions"},
        {"upper-case promotion", "news@x.example", "SOLDES d'hiver", list, "promotions"},
        {"promotion word inside another word", "news@x.example", "Wholesale prices", list, "promotions"},
        {"newsletter", "news@x.example", "Weekly digest", list, "newsletters"},
        {"campaign and automatic sender", "billing@x.example", "Hello", "X-Mailer: Mailchimp Mailer\r\n", "newsletters"},
        {"list id alone", "news@x.example", "Hello", "List-Id: <l.x>\r\n", "primary"},
        {"list id with precedence list", "news@x.example", "Hello", "List-Id: <l.x>\r\nPrecedence: list\r\n",
         "newsletters"},
        {"auto-submitted no", "bob@x.example", "Hello", "Auto-Submitted: NO\r\n", "primary"},
        {"auto-submitted auto-replied", "bob@x.example", "Hello", "Auto-Submitted: auto-replied\r\n", "notifications"},
        {"a transactional word from a person", "bob@x.example", "Your code", std::nullopt, "primary"},
        {"folded header value", "bob@x.example", "Hello", "X-Mailer: Some\r\n  Brevo\r\n", "newsletters"},
    };
    // Promotional words match inside longer ones, so "Wholesale" counts through "sale". Sender
    // prefixes are stricter: "accounting" matches at the start, "myaccount" does not. A campaign
    // mailer outranks the automatic sender "billing".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Returns a view into the table's own string, which stays alive through the call below.
        // Taking the argument by value would leave the view dangling.
        auto opt = [](const std::optional<std::string>& s) {
            return s ? std::optional<std::string_view>(*s) : std::nullopt;
        };
        EXPECT_EQ(smart_category_name(categorize_by_headers(opt(c.sender), opt(c.subject), opt(c.headers))), c.want);
    }
}

}  // namespace
}  // namespace velta::search

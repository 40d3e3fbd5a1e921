// The kind of a whole downloaded message, in the order the import applies
// the rules: receipts before delivery reports before the rest.
#include <gtest/gtest.h>

#include "message/mail_kind.h"

namespace velta::mail {
namespace {

// Several rows satisfy more than one rule, which is what fixes the order. The receipt row also has
// a daemon sender and a bounce subject, and the delivery-status row also has the reaction flag
// set, yet the earlier rule wins in both.
TEST(ClassifyMailKind, OrderOfRules) {
    CalendarInvite reply;
    reply.method = "REPLY";
    // The two variants are copies that differ from reply in a single field, so a different result
    // can only be due to the comment or to the case of the method.
    CalendarInvite commented = reply;
    commented.comment = "See you there, but late";
    CalendarInvite lower = reply;
    lower.method = "reply";
    struct Case {
        const char* what;
        std::string block;
        std::optional<std::string_view> sender, subject;
        // Points at one of the locals above and owns nothing; null stands for a message without an
        // invitation. The locals have to outlive the loop that reads the table.
        const CalendarInvite* invite;
        // Whether the message is known to hold a reaction. It is handed in as a finished answer,
        // so no row needs a real reaction part.
        bool reaction;
        std::optional<std::string_view> want;
    } cases[] = {
        {"receipt before a bounce look", "Content-Type: multipart/report;\r\n\treport-type=disposition-notification\r\n",
         "MAILER-DAEMON@x.org", "Undeliverable: hi", nullptr, false, "receipt"},
        {"delivery-status content type", "Content-Type: multipart/report; report-type=delivery-status\r\n",
         std::nullopt, std::nullopt, nullptr, true, "dsn"},
        {"daemon sender with report subject", "", "Postmaster@x.org", "Delivery Status Notification (Failure)",
         nullptr, false, "dsn"},
        {"daemon sender alone", "", "postmaster@x.org", "Hello", nullptr, false, std::nullopt},
        {"report subject alone", "", "ann@x.org", "Non remis : votre message", nullptr, false, std::nullopt},
        {"reaction after the delivery tests", "", "ann@x.org", "Re: hi", &reply, true, "reaction"},
        {"calendar reply", "", "ann@x.org", "Accepted: lunch", &reply, false, "calendar-reply"},
        {"calendar reply with a comment is a person's", "", "ann@x.org", "Accepted", &commented, false, std::nullopt},
        {"calendar method compared exactly", "", "ann@x.org", "Accepted", &lower, false, std::nullopt},
        {"auto-replied header", "Auto-Submitted: auto-replied\r\n", "ann@x.org", "Hi", nullptr, false, "autoreply"},
        {"auto-generated is not a reply", "Auto-Submitted: auto-generated\r\n", "ann@x.org", "Hi", nullptr, false,
         std::nullopt},
        {"autoreply subject", "", "ann@x.org", "  Automatische Antwort: Abwesend", nullptr, false, "autoreply"},
        {"autoreply subject without colon", "", "ann@x.org", "Automatic reply", nullptr, false, std::nullopt},
        {"ordinary", "Content-Type: text/plain\r\n", "ann@x.org", "Lunch?", nullptr, false, std::nullopt},
    };
    // A bounce without a telling content type needs both signs: a daemon sender alone or a report
    // subject alone gives nothing. An automatic-reply subject is matched after leading blanks and
    // only with its colon, so "Automatic reply" by itself stays ordinary.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(classify_mail_kind(c.block, c.sender, c.subject, c.invite, c.reaction), c.want);
    }
}


// The receipt must be named in the value of a Content-Type header, in whatever case. A fold
// between parameters is harmless, but one inside the word leaves a blank after "disposition-", so
// the name no longer matches.
TEST(ReceiptHeaderRule, OnlyAContentTypeNamingItCounts) {
    struct Case {
        const char* what;
        // Kept as bytes, not as checked text: one block contains \xff\xfe in another header, and
        // the receipt below it must still be found.
        std::string block;
        bool receipt;
    } cases[] = {
        {"upper case", "CONTENT-TYPE: MULTIPART/REPORT; REPORT-TYPE=DISPOSITION-NOTIFICATION\r\n\r\n", true},
        {"second line of a folded value", "Content-Type: multipart/report;\r\n report-type=disposition-notification\r\n", true},
        {"bytes that are not UTF-8 around it",
         "X-Junk: \xff\xfe\r\nContent-Type: multipart/report; report-type=\"disposition-notification\"\r\n", true},
        {"a fold inside the word", "Content-Type: multipart/report; report-type=disposition-\r\n notification\r\n", false},
        {"another header naming it", "Disposition-Notification-To: a@x.org\r\nContent-Type: text/plain\r\n", false},
        {"an ordinary mail", "Content-Type: text/plain; charset=utf-8\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(is_mdn_report(c.block), c.receipt);
    }
}

}  // namespace
}  // namespace velta::mail

// The kind of a whole downloaded message, in the order the import applies
// the rules: receipts before delivery reports before the rest.
#include <gtest/gtest.h>

#include "mail/mail_kind.h"

namespace velta::mail {
namespace {

TEST(ClassifyMailKind, OrderOfRules) {
    // The three invites differ in one respect each, so a changed result points to one condition.
    // They must outlive the table below, which holds plain pointers to them.
    CalendarInvite reply;
    reply.method = "REPLY";
    CalendarInvite commented = reply;
    commented.comment = "See you there, but late";
    // Copied from reply and not from commented: it has no comment, so the lower-case method is the
    // sole reason it gives no kind.
    CalendarInvite lower = reply;
    lower.method = "reply";
    // Several rows fit more than one rule, and the expected kind fixes which rule runs first. The
    // first row has a daemon sender and a bounce subject but a receipt type, and gives receipt.
    // The second has the reaction flag set and still gives dsn. The reaction row also carries a
    // plain calendar reply and gives reaction.
    struct Case {
        const char* what;
        std::string block;
        std::optional<std::string_view> sender, subject;
        // Null stands for a message without an invitation.
        const CalendarInvite* invite;
        bool reaction;
        // Nullopt means no special kind. A daemon sender or a report subject by itself gives this;
        // the two are needed together for dsn when the content type doesn't say it.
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(classify_mail_kind(c.block, c.sender, c.subject, c.invite, c.reaction), c.want);
    }
}

}  // namespace
}  // namespace velta::mail

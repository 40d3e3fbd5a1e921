// send_email end to end: submitted to the private Postfix, delivered into
// the recipient's Dovecot INBOX, the copy appended to the sender's Sent;
// forwards inline and as an attachment read from the sender's own server.
#include <gtest/gtest.h>

#include "commands/email_send_commands.h"
#include "mail/smtp/tls_wire.h"
#include "postfix_harness.h"
#include "support/dovecot_fixture.h"
#include "support/postfix_fixture.h"

namespace velta::commands {
namespace {

using namespace testing;
using test::DovecotUser;
using test::PostfixPeer;

// Multipart original with a text part and a PDF attachment. The name report.pdf occurs in no
// subject or body the test composes, so finding it in a delivered message shows the attachment
// came from here.
const std::string kOriginal =
    "From: Eve <eve@example.test>\r\nSubject: Report\r\nMessage-ID: <orig@test>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
    "--b\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\nContent-Disposition: attachment; "
    "filename=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n";

TEST(SendThroughPostfix, DeliveredWithACopyInSent) {
    PostfixPeer& postfix = PostfixPeer::shared();
    MailHarness h;
    DovecotUser sender = postfix.new_user("from");
    DovecotUser rcpt = postfix.new_user("to");
    Account a = use_postfix_account(h, postfix, sender);
    postfix.mailstore().save(sender, "INBOX", kOriginal);
    // The forward cases address the original by UID. Exactly one hit is required before
    // original[0] is used below.
    const auto original = postfix.mailstore().search_uids(sender, "INBOX");
    ASSERT_EQ(original.size(), 1u);

    // carried is text the raw delivered message must contain because of the forward; empty means
    // there is nothing extra to look for.
    struct Case {
        const char* name;
        std::optional<ForwardSource> forward;
        std::string carried;
    } cases[] = {
        {"plain", std::nullopt, ""},
        {"forward inline", ForwardSource{"acc", "INBOX", original[0], false}, "report.pdf"},
        {"forward as attachment", ForwardSource{"acc", "INBOX", original[0], true}, "message/rfc822"},
    };
    // All cases share both mailboxes, so n is the running total: after the second case, INBOX and
    // Sent must each hold 2 messages.
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        NewEmail e;
        e.to = {"Recipient <" + rcpt.name + ">"};
        e.subject = std::string("Case ") + c.name;
        e.body_text = "Hello";
        auto r = h.run(send_email_body(h.env, {"acc", e, c.forward, std::nullopt}));
        ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << postfix.maillog();
        EXPECT_EQ(*r, SentCopyOutcome::Saved);
        // Delivery finishes after the send returns, hence the wait. The last UID is taken as this
        // case's message, and the subject check below confirms it.
        auto delivered = postfix.wait_for_messages(rcpt, n);
        ASSERT_EQ(delivered.size(), n) << postfix.maillog();
        const std::string raw = postfix.fetch_raw(rcpt, delivered.back());
        EXPECT_NE(raw.find("Case " + std::string(c.name)), std::string::npos);
        if (!c.carried.empty()) {
            EXPECT_NE(raw.find(c.carried), std::string::npos);
        }
        // No wait here, since the Saved outcome already reports the copy as stored.
        EXPECT_EQ(postfix.mailstore().search_uids(sender, "Sent").size(), n);
    }
    // Checked once after the loop, so it covers both the inline and the attachment forward.
    EXPECT_EQ(postfix.mailstore().flags_of(sender, "INBOX", original[0]).find("\\Seen"), std::string::npos)
        << "forwarding reads the original without marking it read";
}

}  // namespace
}  // namespace velta::commands

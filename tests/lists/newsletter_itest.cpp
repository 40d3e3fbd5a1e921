// A newsletter through the private Postfix into Dovecot mailboxes, read back
// over IMAP: the list headers and the footer byte for byte, the summary in
// Sent, and Postfix's own bounce suppressing its subscriber while a forged
// report suppresses nobody.

#include <gtest/gtest.h>

#include "commands/list_bounce_scan.h"
#include "commands/newsletter_job.h"
#include "core/credential_store.h"
#include "json/parse.h"
#include "lists/lists_fixture.h"
#include "storage/db/newsletter.h"
#include "support/dovecot_fixture.h"
#include "support/patience.h"
#include "support/postfix_fixture.h"

namespace velta::lists {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The stored message with CRLF as LF and folded header lines joined.
std::string unfolded(std::string raw) {
    // The order counts: the second loop looks for a line feed and a space, so the CRLFs have to be
    // gone. Each replacement removes one match, which ends the loops. The body is treated like the
    // headers, so a body line that begins with a space is joined as well.
    for (std::size_t at; (at = raw.find("\r\n")) != std::string::npos;) raw.replace(at, 2, "\n");
    for (std::size_t at; (at = raw.find("\n ")) != std::string::npos;) raw.replace(at, 2, " ");
    return raw;
}

// The quoted-printable text after the body part's blank line.
std::string decoded_text_body(const std::string& raw) {
    // The marker has bare line feeds, so the input has to come from unfolded. Without the marker
    // the result is empty, and the text ends before the next boundary line.
    const std::string marker = "Content-Transfer-Encoding: quoted-printable\n\n";
    const auto start = raw.find(marker);
    if (start == std::string::npos) return {};
    std::string in = raw.substr(start + marker.size());
    in = in.substr(0, in.find("\n--"));
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        // An equals sign at the end of a line is a soft break and gives no output. Otherwise two
        // hex digits follow and make one byte: =C3=A0 becomes the two bytes of à.
        if (in[i] == '=' && i + 1 < in.size() && in[i + 1] == '\n') {
            ++i;
        } else if (in[i] == '=' && i + 2 < in.size()) {
            out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

TEST(NewsletterThroughPostfix, ReachesEachMailboxWithHeadersAndFooterAndABounceSuppressesOnlyItsSubscriber) {
    test::PostfixPeer& postfix = test::PostfixPeer::shared_refusing();
    test::DovecotPeer& dovecot = postfix.mailstore();
    const test::DovecotUser sender = postfix.new_user("club");
    // The message counts below are exact, so these mailboxes have to start out empty.
    std::vector<test::DovecotUser> readers = {postfix.new_user("r1"), postfix.new_user("r2"), postfix.new_user("r3")};
    const std::string gone = "ghost@" + test::PostfixPeer::refusing_domain();

    auto model = model_with_lists();
    // A reference into model, to be used only until the model is moved into the fixture below.
    auto& list = model.lists[0];
    list.command_address = sender.name;
    list.subscribers.clear();
    int n = 0;
    for (const auto& r : readers) {
        ++n;
        // The reader at index i gets the id sub-(i + 1), and the checks below build the expected
        // link from that. The ghost goes in last, at index 3.
        list.subscribers.push_back({"sub-" + std::to_string(n), r.name, "Reader " + std::to_string(n), "active",
                                    "https://lists.example/u/sub-" + std::to_string(n), "form", {}});
    }
    list.subscribers.push_back({"sub-ghost", gone, std::nullopt, "active", "https://lists.example/u/sub-ghost", "form", {}});
    // Both roots are needed: the account reads mail from Dovecot and sends through Postfix, and a
    // trust_pem that is not empty replaces the fixture's default root.
    ListsFixture f(std::move(model), dovecot.ca_pem() + postfix.ca_pem());

    Account a;
    a.id = "acc-club";
    a.email = sender.name;
    a.imap_host = "localhost";
    a.imap_port = dovecot.imaps_port();
    a.imap_security = Security::Ssl;
    a.smtp_host = test::PostfixPeer::host();
    a.smtp_port = postfix.submission_port();
    a.smtp_security = Security::Starttls;
    ASSERT_TRUE(storage::db_upsert_account(*f.db(), a).ok());
    ASSERT_TRUE(f.store->set(kCredentialService, a.id, sender.password).ok());

    Reply started = f.answer("newsletter_start", R"({"accountId":"acc-club","listId":"list-annonces","subject":"Nouvelles de mai","bodyText":"Bonjour,\nà bientôt.\n"})");
    ASSERT_TRUE(started.ok) << started.json;
    const std::string id = json::parse(started.json)->find("id")->as_string();
    // The clock moves only while the pace between two messages waits on it,
    // so a send slowed by a loaded machine neither runs out of time on the
    // test's clock nor outlasts a count of turns.
    const auto until = std::chrono::steady_clock::now() + test::kPatience;
    while (storage::db_get_newsletter_job(*f.db(), id)->status == "running" && std::chrono::steady_clock::now() < until) {
        // Waits up to 50 ms for the job to sleep on the test clock, then moves that clock by
        // exactly one pace. Without a due wait the clock stands still and the loop reads the
        // status again.
        if (f.clock.await_wait_due_within(commands::kNewsletterPace, 50ms)) f.clock.advance(commands::kNewsletterPace);
    }
    const NewsletterJob done = storage::db_get_newsletter_job(*f.db(), id).value();
    ASSERT_EQ(done.status, "done") << done.error.value_or("") << postfix.maillog();
    EXPECT_EQ(done.sent, 4);  // the refusing domain accepts at RCPT and bounces later

    for (std::size_t i = 0; i < readers.size(); ++i) {
        auto uids = postfix.wait_for_messages(readers[i], 1);
        ASSERT_EQ(uids.size(), 1u) << readers[i].name;
        const std::string raw = unfolded(postfix.fetch_raw(readers[i], uids[0]));
        const std::string url = "https://lists.example/u/sub-" + std::to_string(i + 1);
        for (const std::string& want :
             {std::string("List-Id: Annonces <annonces.lists.example.org>\n"),
              "List-Unsubscribe: <" + url + ">, <mailto:" + sender.name + "?subject=desinscription>\n",
              std::string("List-Unsubscribe-Post: List-Unsubscribe=One-Click\n"), std::string("Precedence: bulk\n")})
            EXPECT_NE(raw.find(want), std::string::npos) << want << raw;
        EXPECT_EQ(decoded_text_body(raw), "Bonjour,\nà bientôt.\n\n—\nVous recevez « Annonces du club » parce que vous y êtes inscrit.\n"
                                          "Pour ne plus le recevoir : " + url + "\n")
            << raw;
    }
    // Four copies went out, yet Sent holds one message.
    EXPECT_EQ(postfix.wait_for_messages(sender, 1, "Sent").size(), 1u);

    // Postfix's bounce of the ghost's copy, and a forged report for reader 1.
    auto bounces = postfix.wait_for_messages(sender, 1);
    // The genuine bounce has to arrive before the forgery is delivered; otherwise a count of 1
    // could be the forged message.
    ASSERT_EQ(bounces.size(), 1u) << postfix.maillog();
    // The report names a real reader, a permanent failure and the right List-Id. Its Message-ID
    // belongs to no message of this job, which sets it apart from Postfix's bounce.
    dovecot.lmtp_deliver(sender,
                         "From: MAILER-DAEMON@elsewhere.example\r\nTo: " + sender.name +
                             "\r\nSubject: Undelivered Mail Returned to Sender\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b\"\r\n\r\n"
                             "--b\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; elsewhere.example\r\n\r\n"
                             "Final-Recipient: rfc822; " + readers[0].name + "\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n"
                             "--b\r\nContent-Type: text/rfc822-headers\r\n\r\nList-Id: <annonces.lists.example.org>\r\n"
                             "Message-ID: <made-up@elsewhere.example>\r\n\r\n--b--\r\n");
    auto all = postfix.wait_for_messages(sender, 2);
    ASSERT_EQ(all.size(), 2u);
    // Both messages go into one scan, and run returns after it has finished, so the subscribers
    // can be read without waiting.
    f.run(commands::scan_list_bounces(f.app, mail::ListBounceHandoff{a, all}));
    const auto subs = f.services.with_model([](auto& m) { return m.lists[0].subscribers; });
    EXPECT_EQ(subs[0].status, "active");
    EXPECT_EQ(subs[3].status, "suppressed");
    EXPECT_EQ(subs[3].suppress_reason, "bounced");
    // One event for two reports: the forged one is not announced either.
    EXPECT_EQ(f.events_named("lists:bounce").size(), 1u);
}

}  // namespace
}  // namespace velta::lists

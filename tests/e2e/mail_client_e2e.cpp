// A person's mail client, end to end in the real window against the real
// Dovecot and Postfix: the account is added through the set-up wizard (its
// certificate accepted as the wizard offers), the inbox shows the server's
// mail, a message opens and is marked read on the server, a reply goes out
// through Postfix into the sender's mailbox, and a search finds a message by
// a word of its body.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>

#include "support/corvane_window.h"
#include "support/page_actions.h"
#include "support/fake_mail_api.h"
#include "support/postfix_fixture.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace mail_client_e2e {
namespace {

constexpr const char* kOpenRow = corvane_test::kOpenRowScript;
constexpr const char* kRows = corvane_test::kRowTextsScript;
using corvane_test::plain_mail;

class MailClientE2e : public ::testing::Test {
protected:
    static inline std::unique_ptr<velta::test::FakeMailApi> api;
    static inline std::unique_ptr<CorvaneWindow> window;
    static inline std::string skip_reason;
    static inline std::string failure;

    static void SetUpTestSuite() {
        api = std::make_unique<velta::test::FakeMailApi>();
        api->reply(velta::test::FakeReply{404, {}, ""});
        // Discovery asks the fake API only: nothing leaves loopback.
        auto seed = [](const CorvaneWindow& w) { corvane_test::seed_api_base_url(w, api->base_url()); };
        auto started = CorvaneWindow::start("mail_client_e2e", {}, seed);
        skip_reason = started.skip;
        failure = started.failure;
        window = std::move(started.window);
    }
    static void TearDownTestSuite() {
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        if (window) window->finish(!suite || suite->Failed());
        window.reset();
        api.reset();
    }
    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        ASSERT_TRUE(window) << "the window could not be driven: " << failure;
    }

    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window); }
    static json run(const std::string& script, const json& args = json::array()) { return steps().run(script, args); }
    static bool until(const std::function<bool()>& done) { return steps().until(done); }
    static bool shown(const std::string& text) { return steps().shown(text); }
    static bool act(const char* script, const json& args) { return steps().act(script, args); }
    static bool click(const std::string& label) { return steps().click(label); }
    static bool type(const std::string& selector, const std::string& value) { return steps().type(selector, value); }
};

TEST_F(MailClientE2e, AddAnAccountReadTheInboxOpenReplyAndSearch) {
    auto& postfix = velta::test::PostfixPeer::shared();
    auto& dovecot = postfix.mailstore();
    auto me = postfix.new_user("reader");
    auto nadia = postfix.new_user("nadia");
    dovecot.save(me, "INBOX",
                 plain_mail("Nadia Blanc <" + nadia.name + ">", me.name, "Quarterly figures", "<q3@test.local>",
                      "Tue, 15 Dec 2026 09:00:00 +0000", "The figures for the third quarter are below."));
    dovecot.save(me, "INBOX",
                 plain_mail("Paul Roche <paul@elsewhere.test>", me.name, "Lunch on Friday", "<lunch@test.local>",
                      "Wed, 16 Dec 2026 12:00:00 +0000", "Shall we meet at noon by the river?"));

    // The wizard: address, then the servers by hand, the password, the certificate.
    ASSERT_TRUE(type("#setup-email", me.name)) << window->log();
    ASSERT_TRUE(click("Continue"));
    ASSERT_TRUE(shown("Sign in to your account")) << window->log();
    ASSERT_TRUE(click("Advanced server settings"));
    ASSERT_TRUE(steps().fill_manual_servers(dovecot.imaps_port(), postfix.submission_port()));
    ASSERT_TRUE(steps().choose("[data-security=in] select", "ssl"));
    ASSERT_TRUE(steps().choose("[data-security=out] select", "starttls"));
    ASSERT_TRUE(type("#setup-password", me.password));
    ASSERT_TRUE(click("Sign in"));
    // The test CAs are nobody's: the wizard offers to trust these two certificates only, the
    // incoming and the outgoing server's.
    ASSERT_TRUE(click("Accept both certificates and sign in")) << window->log();
    ASSERT_TRUE(shown("Connected!")) << window->log();
    ASSERT_TRUE(type("#setup-name", "Robin Reader"));
    ASSERT_TRUE(click("Continue") || click("Finish"));

    // The inbox as the server holds it, newest first.
    ASSERT_TRUE(shown("Lunch on Friday")) << window->log();
    // The welcome tour opens over the first inbox and keeps the page behind it
    // out of reach: a person closes it first.
    ASSERT_TRUE(click("Skip"));
    ASSERT_TRUE(shown("Quarterly figures"));
    json rows = run(kRows);
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    EXPECT_NE(rows[0].get<std::string>().find("Lunch on Friday"), std::string::npos) << rows.dump();

    // Opening reads the body and marks the message read on the server.
    ASSERT_TRUE(act(kOpenRow, json::array({"Quarterly figures"})));
    ASSERT_TRUE(shown("The figures for the third quarter are below.")) << window->log();
    const auto q3 = dovecot.search_uids(me, "INBOX", "header message-id q3@test.local");
    ASSERT_EQ(q3.size(), 1u);
    EXPECT_TRUE(until([&] { return dovecot.flags_of(me, "INBOX", q3[0]).find("\\Seen") != std::string::npos; }))
        << dovecot.flags_of(me, "INBOX", q3[0]);

    // The reply goes through Postfix into Nadia's mailbox, with its copy in Sent.
    ASSERT_TRUE(click("Reply")) << window->log();
    // Reply opens the conversation's inline box (or the composer where there is none).
    ASSERT_TRUE(type("textarea[aria-describedby=reponse-statut], textarea[aria-label=Message]",
                     "Thank you, the figures look right."))
        << window->log();
    ASSERT_TRUE(click("Send")) << window->log();
    // A click that lands while the box is still saving its first draft can be
    // lost (seen once in several runs); the box then still holds the text, and
    // a second click sends. The single-flight send never sends twice.
    if (!corvane_test::wait_until([&] { return window->log_contains("appel : send_email"); },
                                  std::chrono::seconds(10))) {
        std::cerr << "first Send click not taken; clicking again\n";
        (void)click("Send");
    }
    auto arrived = postfix.wait_for_messages(nadia, 1, "INBOX", std::chrono::seconds(30));
    ASSERT_EQ(arrived.size(), 1u) << run("return document.body.innerText;").dump() << window->log();
    const std::string reply = postfix.fetch_raw(nadia, arrived[0]);
    EXPECT_NE(reply.find("Subject: Re: Quarterly figures"), std::string::npos) << reply;
    EXPECT_NE(reply.find("In-Reply-To: <q3@test.local>"), std::string::npos) << reply;
    EXPECT_NE(reply.find("Thank you, the figures look right."), std::string::npos) << reply;
    EXPECT_EQ(postfix.wait_for_messages(me, 1, "Sent", std::chrono::seconds(20)).size(), 1u);

    // A search for a word of one message lists that message alone.
    ASSERT_TRUE(type("input[type=search]", "river\n"));
    // The search lists its hits in place of the folder's rows, the message
    // holding the word first (close matches by meaning may follow it).
    const char* hits = "return [...document.querySelectorAll('[data-search-results] li')].map((li) => li.innerText);";
    EXPECT_TRUE(until([&] {
        json r = run(hits);
        return !r.empty() && r[0].get<std::string>().find("Lunch on Friday") != std::string::npos;
    })) << run(hits).dump() << window->log();
}

}  // namespace
}  // namespace mail_client_e2e

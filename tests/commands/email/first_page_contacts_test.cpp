// A new account's first mails reach the address book when they reach the
// cache: the background recompute ran before the account existed, and its
// next run is half an hour away. Later pages leave the address book to it.
#include <gtest/gtest.h>

#include "commands/account_fixture.h"
#include "commands/email_page_commands.h"
#include "core/memory_credential_store.h"
#include "mail_harness.h"
#include "support/child_process.h"
#include "support/fake_imap_server.h"
#include "support/test_certs.h"
#include "support/patience.h"

namespace velta::commands {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// The first page of an inbox of two mails from Ann to the account's owner.
void inbox_page(Server& s) {
    // Checks that the first page of mail cached for an account triggers an update of the address
    // book, and that other pages do not. A scripted IMAP server plays an INBOX of two mails or of
    // none. The first test goes through the command table and watches the contacts table; the
    // second calls the command body directly and records the calls to the first_mail_cached hook.
    auto mail = [](int n) {
        const std::string uid = std::to_string(n);
        // The number serves as sequence number, UID, Message-ID and last digit of the seconds, so
        // mail(2) is dated 10:00:02. It has to be a single digit, or the time is no longer valid.
        return "* " + uid + " FETCH (UID " + uid + " FLAGS () RFC822.SIZE 100 ENVELOPE (\"14 Nov 2023 10:00:0" + uid +
               " +0000\" \"note " + uid +
               "\" ((\"Ann Shore\" NIL \"ann\" \"test.local\")) NIL NIL ((NIL NIL \"me\" \"test.local\")) NIL NIL NIL \"<m" +
               uid + "@test>\"))";
    };
    s.on("LOGIN", {"$TAG OK"});
    s.on("SELECT \"INBOX\"", {"* 2 EXISTS", "* OK [UIDVALIDITY 7] ok", "$TAG OK [READ-WRITE] done"});
    // The range 1:2 follows from the "2 EXISTS" in the SELECT answer; changing one means changing
    // the other.
    s.on("FETCH 1:2 (UID FLAGS ENVELOPE", {mail(1), mail(2), "$TAG OK fetched"});
    s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
    s.on("LOGOUT", {"* BYE", "$TAG OK"});
}

TEST(FirstPageContacts, ANewAccountsFirstPageFillsTheAddressBook) {
    // The fixture gets the test CA as its trust anchor, because the scripted server speaks TLS.
    AccountFixture fx(std::make_shared<MemoryCredentialStore>(), 35s, {},
                      *tls::TrustAnchors::from_pem(test::test_certs().ca.cert_pem));
    Server s(fx.rt.executor(), Server::Mode::Tls);
    inbox_page(s);
    Account a = password_account("", "me@test.local");
    a.imap_host = "localhost";
    a.imap_port = s.port();
    auto saved = fx.answer("save_account", save_account_args(a, "secret"));
    ASSERT_TRUE(saved.ok) << saved.json;
    // The id for the next call is read from the saved account in the reply, not chosen by the
    // test.
    const std::string id = json::from_text<Account>(saved.json)->id;

    auto page = fx.answer("fetch_emails", R"({"accountId":")" + id + R"(","folder":"INBOX","page":0})");
    ASSERT_TRUE(page.ok) << page.json;
    // Returns how many mails from Ann the address book has counted. A failed query and a missing
    // row both give 0, so polling simply goes on.
    auto ann = [&] {
        auto row = fx.db()->with_connection([](storage::Connection& c) {
            return c.query_opt("SELECT received FROM contacts WHERE email = 'ann@test.local'", {}, storage::col0_int64);
        });
        return row.ok() && *row ? **row : std::int64_t{0};
    };
    // Polls because the address book may be filled after the page has been answered. Both mails
    // have to be counted, so a value of 1 keeps it waiting.
    EXPECT_TRUE(corvane_test::wait_until([&] { return ann() == 2; }, velta::test::kPatience))
        << "no suggestion for the sender of the first mails: received " << ann();
}

TEST(FirstPageContacts, OnlyThePageThatBringsTheAccountsFirstMailAsks) {
    struct Case {
        std::string name;
        bool cached_before;
        std::uint32_t exists;
        std::size_t asked;
    };
    const std::vector<Case> cases = {
        {"first mails of the account", false, 2, 1},
        {"mail cached before (here in another folder)", true, 2, 0},
        {"an empty inbox", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        // An empty inbox gets a script without a FETCH answer, as there is no message range to ask
        // for.
        if (c.exists) {
            inbox_page(s);
        } else {
            s.on("LOGIN", {"$TAG OK"});
            s.on("SELECT \"INBOX\"", {"* 0 EXISTS", "* OK [UIDVALIDITY 7] ok", "$TAG OK [READ-WRITE] done"});
            s.on("LOGOUT", {"* BYE", "$TAG OK"});
        }
        h.account(s.port());
        // The mail is cached under Archive while the page is for INBOX, which shows that "first"
        // is meant for the whole account and not for each folder.
        if (c.cached_before) h.cache("Archive", 9);
        std::vector<std::string> asked;
        // Set before the run and recording each id, so a repeated call would show up as a second
        // entry.
        h.env.first_mail_cached = [&](const std::string& id) { asked.push_back(id); };
        auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", 0));
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r->size(), c.exists);
        // Builds the expected list by repetition: asked 1 gives one "acc", asked 0 an empty list.
        EXPECT_EQ(asked, std::vector<std::string>(c.asked, "acc"));
    }
}

}  // namespace
}  // namespace velta::commands

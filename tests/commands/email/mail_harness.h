/*
 * Supplies the environment the mail commands run in, and helpers that seed the message cache and
 * look into it afterwards. The helpers share the account id "acc", so a command has to be given
 * that id to see their rows. A test stores the account and its rows, starts a command with run,
 * then checks the result together with the fields that the environment's callbacks fill. For the
 * fake server, session_script puts the sign-in and the end around a test's own steps, and
 * commands_sent leaves those same commands out again.
 */
#pragma once
// The mail command bodies on a test's own loop: a real database in a
// temporary directory behind the start-up gate, a blocking pool, the test
// CA, a manual clock, a fixed password and a record of the inbox events.

#include <boost/asio/thread_pool.hpp>

#include "commands/mail_env.h"
#include "core/ui_language.h"
#include "mail/tls/pin_store.h"
#include "mail/tls/trust_anchors.h"
#include "storage/db/accounts.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/storage_test_support.h"
#include "support/fake_imap_server.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"
#include "support/test_certs.h"

namespace velta::commands::testing {

using Server = test::FakeImapServer;

struct MailHarness {
    // Declared first and so destroyed last: the harness lets go of its database before the
    // directory goes.
    storage::testing::TempDir dir;
    test::IoLoop loop;
    test::ManualClock clock;
    asio::thread_pool pool{2};
    std::shared_ptr<storage::Db> db;
    MailEnv env{pool.get_executor()};
    std::vector<std::string> inbox_events;
    std::atomic<bool> retrain{false};
    int secrets_asked = 0;

    MailHarness() {
        set_ui_language(UiLanguage::English);
        db = storage::testing::open_or_die(dir.db());
        env.startup = std::make_shared<app::StartupState>();
        env.startup->fill_database(db);
        env.tls.clock = &clock;
        env.tls.anchors = *tls::TrustAnchors::from_pem(test::test_certs().ca.cert_pem);
        env.tls.pins = std::make_shared<tls::MemoryPinStore>();
        // The count goes up when the lambda's body runs, so zero proves that a command asked for
        // no password. A test that puts its own lambda here also loses the count.
        env.credentials = [this](Account) -> Task<Result<LoginSecret>> {
            ++secrets_asked;
            co_return LoginSecret::password("secret");
        };
        env.inbox_changed = [this](const std::string& id) { inbox_events.push_back(id); };
        env.retrain_pending = &retrain;
    }
    // Waits for work still on the pool. The event list, the retrain flag and the environment are
    // destroyed before the pool, so work running past this point could touch dead members.
    ~MailHarness() { pool.join(); }

    template <class T>
    T run(Task<T> task) {
        return loop.run(std::move(task));
    }

    // Stores the account and returns a copy, so a test can change a field and upsert it again
    // under the same id. Tests that reach no server pass port 1.
    Account account(std::uint16_t port, IncomingProtocol protocol = IncomingProtocol::Imap) {
        Account a;
        a.id = "acc";
        a.email = "me@test.local";
        a.imap_host = "localhost";
        a.imap_port = port;
        a.imap_security = Security::Ssl;
        a.protocol = protocol;
        a.created_at = 1;
        EXPECT_TRUE(storage::db_upsert_account(*db, a).ok());
        return a;
    }

    // Everything but the folder follows from the UID: 12 gives "<m12@test>", "subject 12" and the
    // time 1700000012, so a higher UID is also the newer mail.
    void cache(const std::string& folder, std::uint32_t uid, std::string message_id = {}) {
        EmailSummary s;
        s.uid = uid;
        s.folder = folder;
        s.message_id = message_id.empty() ? "<m" + std::to_string(uid) + "@test>" : message_id;
        s.subject = "subject " + std::to_string(uid);
        s.from_addr = "ann@test.local";
        s.received_at = 1700000000 + uid;
        ASSERT_TRUE(storage::db_upsert_email_summary(*db, "acc", folder, s).ok());
    }
    bool cached(const std::string& folder, std::uint32_t uid) {
        auto uids = storage::db_cached_uids(*db, "acc", folder);
        EXPECT_TRUE(uids.ok());
        return uids.ok() && uids->count(uid) > 0;
    }
    // One 0/1 column of a cached row; -1 without the row.
    int column(const std::string& folder, std::uint32_t uid, const std::string& name) {
        // The column name is joined into the statement because SQL can bind values but not names.
        auto v = db->with_connection([&](storage::Connection& c) {
            return c.query_opt("SELECT " + name + " FROM emails_cache WHERE account_id = 'acc' AND folder = ?1 AND uid = ?2",
                               {folder, static_cast<std::int64_t>(uid)},
                               [](const storage::Row& r) { return r.int64(0); });
        });
        EXPECT_TRUE(v.ok());
        return v.ok() && *v ? static_cast<int>(**v) : -1;
    }
    void sql(const std::string& statement) {
        auto r = db->with_connection([&](storage::Connection& c) { return c.execute_batch(statement); });
        ASSERT_TRUE(r.ok()) << r.error().text();
    }
};

// The sign-in of one session and its end; `body` in between. `caps`: the
// CAPABILITY answer's extra atoms; "!" refuses it; empty: none asked.
inline void session_script(Server& s, const std::string& caps, const std::vector<Server::Step>& body) {
    s.on("LOGIN", {"$TAG OK logged in"});
    if (caps == "!")
        s.on("CAPABILITY", {"$TAG BAD not now"});
    else if (!caps.empty())
        s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1 " + caps, "$TAG OK done"});
    for (const auto& step : body) s.on(step.expect, step.reply, step.after);
    s.on("LOGOUT", {"* BYE see you", "$TAG OK bye"});
}

// The commands after their tags, sign-in and end left out.
inline std::vector<std::string> commands_sent(const Server& s) {
    std::vector<std::string> out;
    for (const auto& l : s.received()) {
        // Cuts at the first space, so "A3 UID FETCH 7" becomes "UID FETCH 7"; a line without a
        // space is kept whole. LOGIN is matched as a prefix because its arguments follow it.
        auto sp = l.find(' ');
        std::string body = sp == std::string::npos ? l : l.substr(sp + 1);
        if (body.rfind("LOGIN", 0) == 0 || body == "LOGOUT" || body == "CAPABILITY") continue;
        out.push_back(body);
    }
    return out;
}

}  // namespace velta::commands::testing

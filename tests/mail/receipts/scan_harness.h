/*
 * Builds IMAP FETCH replies and sets up what an INBOX scan needs: an I/O loop, a manual clock, a
 * TLS context, a temporary database and one account. A test scripts its server, calls signed_in
 * for a session, then starts a scan with env(). The connection and the scan share one clock, so
 * advancing it moves both. Afterwards setting and count read back what the scan stored.
 */
#pragma once
// A signed-in session on the scripted IMAP server and a fresh store, for
// the INBOX scans of receipts and delivery reports.

#include <gtest/gtest.h>

#include <memory>

#include <boost/asio/thread_pool.hpp>
#include <string>

#include "core/ui_language.h"
#include "mail/imap/connect.h"
#include "mail/receipts/scan_env.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"
#include "support/fake_imap_server.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"

namespace velta::mail::testing {

using Server = test::FakeImapServer;

inline std::string literal_of(const std::string& bytes) { return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes; }

// One FETCH response line (with its literal) for `uid`.
inline std::string fetch_reply(std::uint32_t uid, const std::string& section, const std::string& data) {
    // The UID doubles as the sequence number, and the closing parenthesis follows the literal
    // directly: data abc ends the reply as {3}, a line break, then abc).
    return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " " + section + " " + literal_of(data) + ")";
}
inline std::string size_reply(std::uint32_t uid, std::uint32_t size) {
    return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " RFC822.SIZE " + std::to_string(size) + ")";
}

// Members are destroyed in reverse order, so the pool goes before the database handle, and that
// before the directory with its file.
struct ScanHarness {
    test::IoLoop loop;
    test::ManualClock clock;
    tls::ConnectionContext ctx;
    storage::testing::TempDir dir;
    std::shared_ptr<storage::Db> db;
    boost::asio::thread_pool pool{1};  // the scans' store writes
    Account account;

    ScanHarness() {
        set_ui_language(UiLanguage::English);
        ctx.clock = &clock;
        ctx.anchors = *tls::TrustAnchors::from_pem(test::test_certs().ca.cert_pem);
        ctx.pins = std::make_shared<tls::MemoryPinStore>();
        db = storage::testing::open_or_die(dir.db());
        storage::testing::add_account(*db, "acc");
        account.id = "acc";
        account.email = "me@test.local";
        account.imap_host = "localhost";
        account.imap_security = Security::Ssl;
    }
    InboxScanEnv env() { return {db, pool.get_executor(), &clock}; }
    std::unique_ptr<imap::ImapSession> signed_in(Server& s) {
        // LOGIN has to come ahead of any scan steps the test queued before this call.
        s.first("LOGIN", {"$TAG OK logged in"});
        account.imap_port = s.port();
        const LoginSecret secret = LoginSecret::password("secret");
        auto r = loop.run(imap::imap_connect(ctx, account, secret));
        EXPECT_TRUE(r.ok()) << r.error().text();
        return r.ok() ? std::move(*r) : nullptr;
    }
    std::string setting(const std::string& key) {
        auto v = storage::db_get_setting(*db, key);
        return v.ok() && *v ? **v : std::string("<none>");
    }
    std::int64_t count(const std::string& sql) {
        // Stays -1 if the query never runs, which a real count of 0 cannot be mistaken for.
        std::int64_t out = -1;
        storage::testing::with(*db, [&](storage::Connection& c) { out = storage::testing::int_of(c, sql); });
        return out;
    }
};

}  // namespace velta::mail::testing

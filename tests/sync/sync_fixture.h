/*
 * Gives a test its own database in a temporary directory and fills it through the storage layer's
 * write functions. Constructing SyncProfile only opens the database; the rows come from populate()
 * or from single calls to the add helpers. Each helper turns a failed write into a test failure.
 */
#pragma once
// A profile database with what settings sync carries: an IMAP account and
// a Google account with signatures, the preferences, category decisions
// and per-sender categories.

#include <gtest/gtest.h>

#include <string>

#include "json/parse.h"
#include "records/account.h"
#include "records/outgoing.h"
#include "storage/db/accounts.h"
#include "storage/db/categories.h"
#include "storage/db/model_examples.h"
#include "storage/db/settings.h"
#include "storage/db/signatures.h"
#include "storage/storage_test_support.h"

namespace velta::sync::testing {

inline Account sync_account(std::string id, std::string email, std::int64_t created, bool google = false) {
    Account a;
    a.id = std::move(id);
    a.email = std::move(email);
    a.imap_host = "imap.example.org";
    a.imap_port = 993;
    a.smtp_host = "smtp.example.org";
    a.smtp_port = 465;
    a.created_at = created;
    // Only the sign-in method and provider change: a Google account keeps the example.org hosts
    // and ports set above.
    if (google) {
        a.auth_method = AuthMethod::Oauth;
        a.provider = "google";
    }
    return a;
}

// The ids are spliced in unescaped, so they must hold no quote or backslash; add_example
// dereferences the parse result unchecked.
inline std::string category_example(const std::string& account, const std::string& message) {
    return R"({"kind":"category","account":")" + account + R"(","messageId":")" + message + R"(","category":"primary"})";
}

struct SyncProfile {
    // Declared before db, so it is destroyed after this struct has let go of its database handle.
    storage::testing::TempDir dir;
    std::shared_ptr<storage::Db> db = storage::testing::open_or_die(dir.db());

    // A fatal assertion returns only from the helper it stands in, so populate() carries on with
    // its next row after a failure.
    void must(const Result<>& r) { ASSERT_TRUE(r.ok()) << r.error().text(); }

    void add_account(const Account& a) { ASSERT_TRUE(storage::db_upsert_account(*db, a).ok()); }
    void add_signature(Signature s) { must(storage::db_save_signature(*db, s)); }
    void add_example(const std::string& account, const std::string& message) {
        // The key joins both ids: "A" and "<m1@x>" give "category:A:<m1@x>".
        must(storage::db_save_model_example(*db, "category:" + account + ":" + message,
                                            *json::parse(category_example(account, message))));
    }
    void set(std::string_view key, std::string_view value) { ASSERT_TRUE(storage::db_set_setting(*db, key, value).ok()); }

    // Accounts A (IMAP, older) and G (Google), each with a default and a
    // second signature, preferences, one example each and two senders.
    void populate() {
        add_account(sync_account("A", "ann@example.org", 100));
        add_account(sync_account("G", "gus@gmail.com", 200, true));
        // The non-default A2 is saved before A1, so saving order differs from id order and the
        // default is not the first row.
        add_signature({"A2", "A", "Work", "Ann, work", false, 10});
        add_signature({"A1", "A", "Home", "Ann", true, 20});
        add_signature({"G1", "G", "Gus", "Gus", true, 5});
        set("prefs", R"({"theme":"dark","blockedSenders":["spam@x.org"]})");
        set("prefs_local", R"({"blockedSenders":["local-only@x.org"]})");
        add_example("A", "<m1@x>");
        add_example("G", "<g1@x>");
        // The two senders differ in the final flag too, so the store holds both of its values.
        must(storage::db_set_sender_category(*db, "news@shop.example", std::string("promotions"), false));
        must(storage::db_set_sender_category(*db, "gmail-sorted@x.org", std::string("primary"), true));
    }
};

}  // namespace velta::sync::testing

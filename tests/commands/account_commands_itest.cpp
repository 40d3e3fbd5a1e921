/*
 * Runs the account commands through their JSON interface and checks the reply together with what
 * is left in the database, the keyring and the sync signal. Tests start from a fixture that joins
 * an application state to a real secret service behind a wrapper able to refuse writes and
 * removals. Password accounts are saved directly, while OAuth accounts first need a parked
 * sign-in, which the save or reconnect command then claims by its flow id. Many checks concern the
 * order of steps: a command that fails halfway must not leave a row without its secret, or replace
 * a secret that still works.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "accounts/account_passwords.h"
#include "accounts/account_entries.h"
#include "commands/account_fixture.h"
#include "core/ui_language.h"
#include "oauth/pending_logins.h"
#include "oauth/token_store.h"
#include "platform/secret_service_store.h"
#include "records/account.h"
#include "json/convert.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "support/session_bus_environment.h"
#include "sync/sync_notify.h"

namespace velta::commands {
namespace {

// This runs during static initialisation, so the bus is registered before main starts any test.
// The tests assert ready() first because the fixture's keyring depends on it.
static auto* const bus = test::SessionBusEnvironment::add({.secret_service = true});

using testing::AccountFixture;
using testing::failed;
using testing::ok;
using testing::Reply;
using testing::save_account_args;

// The real keyring, with failures on demand.
class KeyringUnderTest final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view s, std::string_view u) override { return real.get(s, u); }
    // A refusal returns before the real store is reached, so whatever the entry held before stays
    // there.
    Result<> set(std::string_view s, std::string_view u, std::string_view v) override {
        if (fail_set) return AppError::keyring(KeyringError{KeyringError::Kind::PlatformFailure, "set refused"});
        return real.set(s, u, v);
    }
    // Only the entry whose user name equals fail_remove_of is refused. One delete can therefore
    // remove the password and still fail on the tokens.
    Result<> remove(std::string_view s, std::string_view u) override {
        if (fail_remove_of == u) return AppError::keyring(KeyringError{KeyringError::Kind::PlatformFailure, "remove refused"});
        return real.remove(s, u);
    }
    // Public so that tests can read and plant entries directly, past the failure switches.
    platform::SecretServiceStore real;
    bool fail_set = false;
    std::string fail_remove_of;
};

struct Fixture : AccountFixture {
    std::shared_ptr<KeyringUnderTest> keyring;
    // The base class is initialised before the member, so AccountFixture copies the pointer before
    // keyring takes it by move. The language and the sync signal are reached through free
    // functions rather than held by the fixture, so both are reset here to keep an earlier test
    // from influencing this one.
    explicit Fixture(std::shared_ptr<KeyringUnderTest> k = std::make_shared<KeyringUnderTest>())
        : AccountFixture(k), keyring(std::move(k)) {
        set_ui_language(UiLanguage::English);
        sync::sync_task_signal().take_pending();
    }
    // Reads one entry by its exact name, whether or not a row refers to it. Use password() to
    // learn which password an account actually uses, as repeated saves can move it to another
    // entry.
    std::optional<std::string> secret(const std::string& user) {
        return keyring->real.get(kCredentialService, user).value();
    }
    // The password in the entry the account's row names.
    std::optional<std::string> password(const std::string& id) {
        auto named = accounts::read_saved_account_password(*db(), keyring->real, id);
        return named.ok() ? std::optional<std::string>(std::move(named).value()) : std::nullopt;
    }
    std::optional<Account> row(const std::string& id) { return storage::db_get_account(*db(), id).value(); }
    // A failed reply is recorded but does not stop the test: the caller then goes on with a
    // default Account if the text cannot be read as one.
    Account saved(const Reply& r) {
        EXPECT_TRUE(r.ok) << r.json;
        return json::from_text<Account>(r.json).value_or(Account{});
    }
    // Puts a finished sign-in in place without contacting a provider. The flow id is part of both
    // tokens, so a test can tell which sign-in ended up in the keyring: flow "r1" stores
    // "refresh-r1". The email is the address the provider is taken to have authorized.
    void park(const std::string& flow, const std::string& provider, const std::string& email) {
        state->pending_logins().insert(flow, {{provider, "refresh-" + flow, "access-" + flow, 4'000'000'000}, email});
    }
};

Account account(std::string id, std::string email) {
    return testing::password_account(std::move(id), std::move(email));
}

std::string oauth_args(const Account& a, const std::string& flow) {
    return R"({"account":)" + json::to_text(a) + R"(,"flowId":)" + test::json_string(flow) + "}";
}

// The empty id makes a save create the account. The capitals in the IMAP host show that the
// provider's host check ignores case, and invalid certificates are allowed on purpose so that a
// test can see the setting dropped.
Account google_account(std::string email) {
    Account a = account("", std::move(email));
    a.imap_host = "IMAP.gmail.com";
    a.smtp_host = "smtp.gmail.com";
    a.allow_invalid_certs = true;
    return a;
}

TEST(AccountCommands, SaveCreatesIdentifiesAndUpdatesWithThePasswordInTheKeyring) {
    ASSERT_TRUE(bus->ready());
    Fixture f;
    EXPECT_EQ(f.answer("get_accounts"), ok("[]"));
    const std::int64_t before = f.app.clock().unix_seconds();
    Account first = f.saved(f.answer("save_account", save_account_args(account("", " \tme@example.org\u00a0 "), "")));
    // A generated id has the textual form of a version 4 UUID: 36 characters, with the version
    // digit at index 14, after groups of eight and four digits and two hyphens.
    EXPECT_EQ(first.id.size(), 36u);
    EXPECT_EQ(first.id[14], '4') << first.id;
    EXPECT_GE(first.created_at, before);
    EXPECT_EQ(first.email, "me@example.org") << "the address is the login: stored trimmed";
    EXPECT_EQ(f.secret(first.id), std::optional<std::string>("")) << "an empty password is stored too";
    EXPECT_TRUE(sync::sync_task_signal().take_pending());

    first.display_name = "Me";
    // Sending the stored id back updates the row instead of adding one. Equality with first also
    // covers created_at, which must not move on an update, and the list below must still hold a
    // single account.
    Account again = f.saved(f.answer("save_account", save_account_args(first, "s3cret")));
    EXPECT_EQ(again, first);
    EXPECT_EQ(f.password(first.id), std::optional<std::string>("s3cret"));
    EXPECT_EQ(f.answer("get_accounts").json, "[" + json::to_text(first) + "]");

    Account chosen = f.saved(f.answer("save_account", save_account_args(account("chosen-id", "ME@example.org"), "pw")));
    EXPECT_EQ(chosen.id, "chosen-id") << "an address differing in case is another account";
}

TEST(AccountCommands, AFailedRowWriteStoresNothingAndKeepsTheWorkingSecret) {
    ASSERT_TRUE(bus->ready());
    Fixture f;
    f.saved(f.answer("save_account", save_account_args(account("a", "a@example.org"), "old-a")));
    f.saved(f.answer("save_account", save_account_args(account("b", "b@example.org"), "old-b")));
    // Account a under b's address: the row is refused, a's password stays.
    Reply clash = f.answer("save_account", save_account_args(account("a", "b@example.org"), "new-a"));
    EXPECT_FALSE(clash.ok);
    // The text is SQLite's own constraint message, so the refusal comes from the row write itself.
    // The new password must therefore not have replaced the old one by then, or account a would be
    // left with a password its row was never updated for.
    EXPECT_NE(clash.json.find("database: UNIQUE constraint failed: accounts.email"), std::string::npos) << clash.json;
    EXPECT_EQ(f.secret("a"), std::optional<std::string>("old-a"));
    EXPECT_EQ(f.row("a")->email, "a@example.org");
    // A new account under a taken address leaves no entry behind.
    EXPECT_FALSE(f.answer("save_account", save_account_args(account("c", "a@example.org"), "pw-c")).ok);
    EXPECT_EQ(f.secret("c"), std::nullopt);
    EXPECT_EQ(f.row("c"), std::nullopt);
    // A secret that cannot be written stores no row.
    f.keyring->fail_set = true;
    EXPECT_EQ(f.answer("save_account", save_account_args(account("d", "d@example.org"), "pw")),
              failed("keyring: Platform secure storage failure: set refused"));
    EXPECT_EQ(f.row("d"), std::nullopt);
}

TEST(AccountCommands, ChangedServerSettingsDropTheAccountsPinsWithTheRow) {
    ASSERT_TRUE(bus->ready());
    Fixture f;
    Account a = f.saved(f.answer("save_account", save_account_args(account("a", "a@example.org"), "pw")));
    f.saved(f.answer("save_account", save_account_args(account("ab", "ab@example.org"), "pw")));
    // The ids a and ab share their first letter, so removal has to match "tls_pin:a:" with the
    // closing colon. Matching "tls_pin:a" would take the pin of ab as well.
    for (const char* key : {"tls_pin:a:imap.example.org:993", "tls_pin:a:smtp.example.org:465", "tls_pin:ab:x:1"})
        ASSERT_TRUE(storage::db_set_setting(*f.db(), key, "pin").ok());
    a.color = "#fff";
    f.saved(f.answer("save_account", save_account_args(a, "pw")));
    EXPECT_TRUE(storage::db_get_setting(*f.db(), "tls_pin:a:imap.example.org:993").value()) << "nothing changed";
    // Only the IMAP host changes, yet the SMTP pin has to go too: the account's pins are dropped
    // together. The colour change before it shows that an ordinary save leaves them alone.
    a.imap_host = "imap2.example.org";
    f.saved(f.answer("save_account", save_account_args(a, "pw")));
    EXPECT_FALSE(storage::db_get_setting(*f.db(), "tls_pin:a:imap.example.org:993").value());
    EXPECT_FALSE(storage::db_get_setting(*f.db(), "tls_pin:a:smtp.example.org:465").value());
    EXPECT_TRUE(storage::db_get_setting(*f.db(), "tls_pin:ab:x:1").value()) << "another account's pin went";
}

TEST(AccountCommands, AnIdThatCouldNameAnotherEntryIsRefusedBeforeAnyWrite) {
    ASSERT_TRUE(bus->ready());
    Fixture f;
    f.saved(f.answer("save_account", save_account_args(account("pz", "pz@example.org"), "pw")));
    struct Case {
        const char* id;
        const char* refusal;
    };
    // Ids become part of other names, such as "oauth:" plus id or "tls_pin:" plus id, host and
    // port. With the id "pz:x", the pins would begin with "tls_pin:pz:" and be taken for those of
    // account pz. "carddav-pz" would be the credential name of a CardDAV source with the id pz.
    for (const Case& c : {Case{"pz:x", "invalid: an account id cannot hold ':'"},
                          Case{":", "invalid: an account id cannot hold ':'"},
                          Case{"a:", "invalid: an account id cannot hold ':'"},
                          Case{"__cache_db_key_v1__", "invalid: an account id cannot start with '__'"},
                          Case{"carddav-pz", "invalid: an account id cannot start with 'carddav-'"}}) {
        // All five attempts use the same address. Had one of them stored a row, the next would
        // meet the unique address constraint instead of the expected refusal.
        EXPECT_EQ(f.answer("save_account", save_account_args(account(c.id, std::string("x") + "@example.org"), "pw")),
                  failed(c.refusal))
            << c.id;
        EXPECT_EQ(f.row(c.id), std::nullopt) << c.id;
        EXPECT_EQ(f.secret(c.id), std::nullopt) << c.id;
    }
}

TEST(AccountCommands, SaveOAuthAccountTakesTheSignInOnceAndChecksAddressAndHosts) {
    ASSERT_TRUE(bus->ready());
    Fixture f;
    f.park("f1", "google", "me@gmail.com");
    Account sent = google_account("  ME@Gmail.com ");
    // The provider sent by the caller is deliberately wrong. The stored one must come from the
    // parked sign-in, while the address keeps the caller's spelling once it matches the authorized
    // one regardless of case.
    sent.provider = "microsoft";
    Account stored = f.saved(f.answer("save_oauth_account", oauth_args(sent, "f1")));
    EXPECT_EQ(stored.email, "ME@Gmail.com");
    EXPECT_EQ(stored.auth_method, AuthMethod::Oauth);
    EXPECT_EQ(stored.provider, std::optional<std::string>("google"));
    EXPECT_FALSE(stored.allow_invalid_certs) << "an OAuth account never accepts invalid certificates";
    auto tokens = oauth::deserialize_oauth_tokens(f.secret("oauth:" + stored.id).value_or(""));
    ASSERT_TRUE(tokens.ok());
    EXPECT_EQ(tokens->refresh_token, "refresh-f1");
    EXPECT_EQ(f.secret(stored.id), std::nullopt) << "no password entry for an OAuth account";
    EXPECT_EQ(f.answer("save_oauth_account", oauth_args(sent, "f1")),
              failed("invalid: OAuth session expired — start signing in again"));

    // A wrong address uses up the sign-in as well: the second attempt carries the right address
    // and still finds f2 gone.
    f.park("f2", "google", "me@gmail.com");
    EXPECT_EQ(f.answer("save_oauth_account", oauth_args(google_account("other@gmail.com"), "f2")),
              failed("address differs from the authorized one (me@gmail.com)"));
    EXPECT_EQ(f.answer("save_oauth_account", oauth_args(google_account("me@gmail.com"), "f2")),
              failed("invalid: OAuth session expired — start signing in again"));

    // The access token goes only to the provider's own mail hosts.
    f.park("f3", "google", "me@gmail.com");
    // The IMAP host remains an accepted one, so the refusal shows that the SMTP host is checked on
    // its own.
    Account elsewhere = google_account("me@gmail.com");
    elsewhere.smtp_host = "smtp.attacker.example";
    EXPECT_EQ(f.answer("save_oauth_account", oauth_args(elsewhere, "f3")),
              failed("invalid: server not allowed for this OAuth provider: smtp.attacker.example"));
    EXPECT_EQ(f.answer("get_accounts").json.find("attacker"), std::string::npos);
}

// A password account saved again as an OAuth one keeps no password: both
// of its entries go with the move.
TEST(AccountCommands, AMoveToOAuthRemovesTheAccountsPasswordEntries) {
    ASSERT_TRUE(bus->ready());
    Fixture f;
    Account a = google_account("me@gmail.com");
    a.id = "moving";
    a.allow_invalid_certs = false;
    f.saved(f.answer("save_account", save_account_args(a, "first")));
    // Each save writes the password to the entry not in use, so after two saves either slot may
    // hold one. Clearing only the slot the row names could leave the earlier password behind,
    // which is why both are checked below.
    f.saved(f.answer("save_account", save_account_args(a, "second")));  // now in the other entry
    ASSERT_EQ(f.password("moving"), std::optional<std::string>("second"));
    f.park("m", "google", "me@gmail.com");
    Account moved = f.saved(f.answer("save_oauth_account", oauth_args(a, "m")));
    EXPECT_EQ(moved.auth_method, AuthMethod::Oauth);
    for (int slot : {0, 1}) EXPECT_EQ(f.secret(accounts::account_entries("moving")->password(slot)), std::nullopt) << slot;
    EXPECT_TRUE(f.secret("oauth:moving"));
}

TEST(AccountCommands, ReconnectChecksTheStoredAccountAndReplacesOnlyTheTokens) {
    ASSERT_TRUE(bus->ready());
    Fixture f;
    f.park("s", "microsoft", "me@outlook.com");
    Account ms = account("", "me@outlook.com");
    ms.imap_host = "outlook.office365.com";
    ms.smtp_host = "smtp.office365.com";
    Account stored = f.saved(f.answer("save_oauth_account", oauth_args(ms, "s")));
    Account pw = f.saved(f.answer("save_account", save_account_args(account("", "pw@example.org"), "pw")));
    // The command requires an email key but pays no attention to its value: the comparison is
    // between the parked address and the stored one.
    auto reconnect = [&](const std::string& id, const std::string& flow) {
        return f.answer("reconnect_oauth_account",
                        R"({"accountId":")" + id + R"(","flowId":")" + flow + R"(","email":"ignored"})");
    };

    f.park("r1", "microsoft", "ME@outlook.com");
    // An unknown account is refused before the sign-in is claimed, so r1 can still be used in the
    // next call. The saves above raised the sync signal, and it is emptied in between so that the
    // later check sees the reconnect alone.
    EXPECT_EQ(reconnect("unknown", "r1"), failed("not found: account unknown"));
    sync::sync_task_signal().take_pending();
    EXPECT_EQ(reconnect(stored.id, "r1"), ok("null")) << "the sign-in stayed available";
    EXPECT_FALSE(sync::sync_task_signal().take_pending()) << "a reconnect changes no synchronised data";
    EXPECT_EQ(oauth::deserialize_oauth_tokens(*f.secret("oauth:" + stored.id))->refresh_token, "refresh-r1");
    EXPECT_EQ(f.row(stored.id), stored);

    f.park("r2", "microsoft", "someone@outlook.com");
    EXPECT_EQ(reconnect(stored.id, "r2"),
              failed("you signed in with someone@outlook.com: choose the account me@outlook.com"));
    // The authorized address equals that of the password account, so an address mismatch cannot be
    // the cause of the refusal. Unlike the unknown account, this failure does use up the sign-in.
    f.park("r3", "microsoft", "pw@example.org");
    EXPECT_EQ(reconnect(pw.id, "r3"), failed("this account does not sign in with this provider"));
    EXPECT_EQ(reconnect(pw.id, "r3"), failed("invalid: OAuth session expired — start signing in again"));
    EXPECT_EQ(oauth::deserialize_oauth_tokens(*f.secret("oauth:" + stored.id))->refresh_token, "refresh-r1");
    EXPECT_FALSE(f.answer("reconnect_oauth_account", R"({"accountId":"x","flowId":"y"})").ok) << "email is required";
}

TEST(AccountCommands, DisplayNamesAndPop3Options) {
    ASSERT_TRUE(bus->ready());
    Fixture f;
    Account a = f.saved(f.answer("save_account", save_account_args(account("a", "a@example.org"), "pw")));
    // The é takes two bytes, so this name is 81 bytes long but 80 characters. It is accepted,
    // which shows that the limit counts characters.
    const std::string eighty = "é" + std::string(79, 'x');
    // An empty error means that success is expected; otherwise stored is not looked at. The cases
    // run in order on one account, so the blank name has to clear the "Work Mail" set just before
    // it.
    const struct {
        std::string name;
        std::optional<std::string> stored;
        std::string error;
    } cases[] = {
        {"  Work\t\tMail \n", "Work Mail", ""},
        {"   ", std::nullopt, ""},
        {eighty, eighty, ""},
        {eighty + "x", std::nullopt, "invalid: name too long (80 characters at most)"},
        {"bell\u0007", std::nullopt, "invalid: character not allowed in the name"},
        {"c1\u0085x", "c1 x", ""},  // U+0085 is white space: it splits
    };
    for (const auto& c : cases) {
        Reply r = f.answer("set_display_name", R"({"accountId":"a","name":)" + json::to_text(c.name) + "}");
        if (!c.error.empty()) {
            EXPECT_EQ(r, failed(c.error)) << c.name;
            continue;
        }
        Account updated = f.saved(r);
        EXPECT_EQ(updated.display_name, c.stored) << c.name;
    }
    EXPECT_EQ(f.answer("set_display_name", R"({"accountId":"nope","name":"x"})"), failed("not found: account nope"));
    set_ui_language(UiLanguage::German);
    // The text follows the interface language, while the "invalid: " prefix stays the same in each
    // of them.
    EXPECT_EQ(f.answer("set_display_name", R"({"accountId":"a","name":"a\u0001"})"),
              failed("invalid: Unzulässiges Zeichen im Namen"));
    set_ui_language(UiLanguage::French);
    EXPECT_EQ(f.answer("set_pop3_options", R"({"accountId":"a","options":{"deleteAfterDays":0}})"),
              failed("invalid: durée de conservation nulle"));
    set_ui_language(UiLanguage::English);
    Account p = f.saved(f.answer("set_pop3_options", R"({"accountId":"a","options":{"leaveOnServer":false,"deleteAfterDays":7}})"));
    EXPECT_EQ(p.pop3, (Pop3Options{false, 7}));
    // Options left out return to their defaults instead of keeping what was stored: after false
    // and 7, an empty object gives true and no number of days. A null in place of the object is an
    // error.
    p = f.saved(f.answer("set_pop3_options", R"({"accountId":"a","options":{}})"));
    EXPECT_EQ(p.pop3, (Pop3Options{true, std::nullopt}));
    EXPECT_EQ(f.answer("set_pop3_options", R"({"accountId":"nope","options":{}})"), failed("not found: account nope"));
    EXPECT_EQ(f.answer("set_pop3_options", R"({"accountId":"a","options":null})").ok, false);
}

TEST(AccountCommands, DeleteRemovesEveryRowSettingAndBothSecrets) {
    ASSERT_TRUE(bus->ready());
    Fixture f;
    Account a = f.saved(f.answer("save_account", save_account_args(account("a", "a@example.org"), "pw")));
    f.saved(f.answer("save_account", save_account_args(account("keep", "keep@example.org"), "pw")));
    // A password account normally has no token entry. One is planted so that the delete has to
    // clear both kinds whatever the row's sign-in method says.
    ASSERT_TRUE(f.keyring->real.set(kCredentialService, "oauth:a", "{}").ok());
    // Each table gets one row per account, and the rows of "keep" serve as the control: a delete
    // without its account condition would bring their count to 0.
    ASSERT_TRUE(f.db()->with_connection([](storage::Connection& c) -> Result<> {
        for (const char* id : {"a", "keep"}) {
            VELTA_TRY(c.execute("INSERT INTO folders_cache VALUES (?1, '[]', 1)", {id}));
            VELTA_TRY(c.execute("INSERT INTO receipts_requested VALUES (?1, 'm', 'r', 1)", {id}));
            VELTA_TRY(c.execute("INSERT INTO mail_extras (account_id, folder, uid) VALUES (?1, 'INBOX', 1)", {id}));
            VELTA_TRY(c.execute("INSERT INTO reply_drafts VALUES (?1, 'k', 'd', 1)", {id}));
        }
        return velta::ok();
    }).ok());
    for (const char* key : {"uncached_unseen:a", "tls_pin:a:h:1", "uncached_unseen:keep"})
        ASSERT_TRUE(storage::db_set_setting(*f.db(), key, "1").ok());

    EXPECT_EQ(f.answer("delete_account", R"({"id":"a"})"), ok("null"));
    EXPECT_EQ(f.row("a"), std::nullopt);
    EXPECT_EQ(f.secret("a"), std::nullopt);
    EXPECT_EQ(f.secret("oauth:a"), std::nullopt);
    for (const char* table : {"folders_cache", "receipts_requested", "mail_extras", "reply_drafts"}) {
        auto count = [&](const char* id) {
            return f.db()->with_connection([&](storage::Connection& c) {
                // A table name cannot be a bound parameter in SQL, so it is formatted into the
                // text from the fixed list above, while the id is bound.
                return c.query_row(fmt::format("SELECT count(*) FROM {} WHERE account_id = ?1", table), {id},
                                   [](const storage::Row& r) { return r.int64(0); });
            }).value();
        };
        EXPECT_EQ(count("a"), 0) << table;
        EXPECT_EQ(count("keep"), 1) << table;
    }
    EXPECT_FALSE(storage::db_get_setting(*f.db(), "uncached_unseen:a").value());
    EXPECT_FALSE(storage::db_get_setting(*f.db(), "tls_pin:a:h:1").value());
    EXPECT_TRUE(storage::db_get_setting(*f.db(), "uncached_unseen:keep").value());
    EXPECT_TRUE(f.secret("keep"));

    EXPECT_EQ(f.answer("delete_account", R"({"id":"never-was"})"), ok("null"));
    // A removal that fails is reported; a later delete of the same id still removes the leftover.
    Account b = f.saved(f.answer("save_account", save_account_args(account("b", "b@example.org"), "pw")));
    ASSERT_TRUE(f.keyring->real.set(kCredentialService, "oauth:b", "{}").ok());
    // The token removal fails after the row and the password are already gone. The second delete
    // therefore finds no row and must still work out the entry names from the id alone, or the
    // tokens would stay in the keyring.
    f.keyring->fail_remove_of = "oauth:b";
    EXPECT_EQ(f.answer("delete_account", R"({"id":"b"})"), failed("keyring: Platform secure storage failure: remove refused"));
    EXPECT_EQ(f.row("b"), std::nullopt);
    EXPECT_EQ(f.secret("b"), std::nullopt);
    f.keyring->fail_remove_of.clear();
    EXPECT_EQ(f.answer("delete_account", R"({"id":"b"})"), ok("null"));
    EXPECT_EQ(f.secret("oauth:b"), std::nullopt);
}

}  // namespace
}  // namespace velta::commands

/*
 * Maps account rows to Account values and back, and keeps what hangs off an account's id in step
 * with its row. Reads share one column list and one row decoder, and enums are stored as words.
 * Functions that take a Db hold the connection lock for their whole run, while those that take a
 * Connection work under a hold the caller already has. Saving and deleting drop certificate pins
 * through the same key filter. Deletion goes from the dependent rows towards the account row,
 * because the cached mails' ids are needed to find their search rows.
 */
#include "storage/db/accounts.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <limits>

#include "core/log.h"
#include "core/ui_language.h"
#include "text/unicode_text.h"

namespace velta::storage {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::storage::db";

// The order is a contract with account_from_row, which reads by position from 0 to 16: a new
// column goes at the end, with its own read there. password_slot is left out, so an Account never
// carries it and db_password_slot reads it apart.
constexpr std::string_view kAccountColumns =
    "id, email, display_name, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
    "smtp_security, color, created_at, allow_invalid_certs, auth_method, provider, protocol, "
    "pop3_leave_on_server, pop3_delete_after_days";

// Checks the range before narrowing, since the cast alone would turn 65536 into port 0. The error
// fails the decoding of the whole row.
Result<std::uint16_t> port_at(const Row& r, int i) {
    VELTA_ASSIGN_OR_RETURN(std::int64_t v, r.int64(i));
    if (v < 0 || v > 65535)
        return binding_error(fmt::format("Integral value out of range at index {}: {}", i, v));
    return static_cast<std::uint16_t>(v);
}

}  // namespace

AppError account_not_found(std::string_view id) {
    return AppError::not_found(fmt::format("{}{}", localized("compte ", "account ", "Konto "), id));
}

// Case is ignored, and any word but "oauth" reads as password sign-in, so an unknown word does not
// make the row unreadable.
AuthMethod auth_method_from_word(std::string_view word) {
    return mail::ascii_lower(word) == "oauth" ? AuthMethod::Oauth : AuthMethod::Password;
}

IncomingProtocol protocol_from_word(std::string_view word) {
    return mail::ascii_lower(word) == "pop3" ? IncomingProtocol::Pop3 : IncomingProtocol::Imap;
}

// The default covers every value not named above, so a new Security value would be stored as "ssl"
// until it gets a case of its own.
std::string_view security_word(Security s) {
    switch (s) {
        case Security::Starttls: return "starttls";
        case Security::None: return "none";
        default: return "ssl";
    }
}

std::string_view auth_method_word(AuthMethod a) { return a == AuthMethod::Oauth ? "oauth" : "password"; }

std::string_view protocol_word(IncomingProtocol p) { return p == IncomingProtocol::Pop3 ? "pop3" : "imap"; }

// Stops at the first column that cannot be read, so a caller gets a complete account or an error,
// never a half-filled one.
Result<Account> account_from_row(const Row& r) {
    Account a;
    VELTA_ASSIGN_OR_RETURN(a.id, r.text(0));
    VELTA_ASSIGN_OR_RETURN(a.email, r.text(1));
    VELTA_ASSIGN_OR_RETURN(a.display_name, r.opt_text(2));
    VELTA_ASSIGN_OR_RETURN(a.imap_host, r.text(3));
    VELTA_ASSIGN_OR_RETURN(a.imap_port, port_at(r, 4));
    VELTA_ASSIGN_OR_RETURN(std::string imap_sec, r.text(5));
    a.imap_security = security_from_text(imap_sec);
    VELTA_ASSIGN_OR_RETURN(a.smtp_host, r.text(6));
    VELTA_ASSIGN_OR_RETURN(a.smtp_port, port_at(r, 7));
    VELTA_ASSIGN_OR_RETURN(std::string smtp_sec, r.text(8));
    a.smtp_security = security_from_text(smtp_sec);
    VELTA_ASSIGN_OR_RETURN(a.color, r.opt_text(9));
    VELTA_ASSIGN_OR_RETURN(a.created_at, r.int64(10));
    VELTA_ASSIGN_OR_RETURN(a.allow_invalid_certs, r.boolean(11));
    VELTA_ASSIGN_OR_RETURN(std::string auth, r.text(12));
    a.auth_method = auth_method_from_word(auth);
    VELTA_ASSIGN_OR_RETURN(a.provider, r.opt_text(13));
    VELTA_ASSIGN_OR_RETURN(std::string protocol, r.text(14));
    a.protocol = protocol_from_word(protocol);
    VELTA_ASSIGN_OR_RETURN(a.pop3.leave_on_server, r.boolean(15));
    // NULL means no delay was set and leaves the field at its default; 0 is a stored value and is
    // kept as such.
    VELTA_ASSIGN_OR_RETURN(auto days, r.opt_int64(16));
    if (days) {
        if (*days < 0 || *days > std::numeric_limits<std::uint32_t>::max())
            return binding_error(fmt::format("Integral value out of range at index 16: {}", *days));
        a.pop3.delete_after_days = static_cast<std::uint32_t>(*days);
    }
    return a;
}

// An id without a row gives an empty optional, while a row that cannot be decoded gives an error;
// the listing below skips such a row instead.
Result<std::optional<Account>> db_get_account(Db& db, std::string_view id) {
    return db.with_connection([&](Connection& c) {
        return c.query_opt(fmt::format("SELECT {} FROM accounts WHERE id = ?1", kAccountColumns), {id},
                           account_from_row);
    });
}

Result<std::vector<Account>> db_list_accounts(Db& db) {
    return db.with_connection([&](Connection& c) -> Result<std::vector<Account>> {
        std::vector<Account> out;
        VELTA_TRY(c.for_each_row(
            fmt::format("SELECT {} FROM accounts ORDER BY created_at ASC", kAccountColumns), {},
            [&](const Row& r) -> Result<> {
                // The decoding error is handled here and not passed on, as returning it would end
                // the walk and one damaged row would hide all the other accounts.
                auto a = account_from_row(r);
                if (a.ok()) {
                    out.push_back(std::move(*a));
                } else {
                    // Read through the raw statement because the typed read of this same column
                    // may be what failed. SQLite gives a null pointer for NULL, hence the "?"
                    // below.
                    const auto* id = sqlite3_column_text(r.raw(), 0);
                    log::warn(kLog, "compte illisible ignoré ({}) : {}",
                              id ? reinterpret_cast<const char*>(id) : "?", a.error().text());
                }
                return ok();
            }));
        return out;
    });
}

// For callers that do not hold the connection. Inside a with_connection callback use the overload
// below, as the lock is not recursive.
Result<std::uint64_t> db_upsert_account(Db& db, const Account& a) {
    return db.with_connection([&](Connection& c) { return db_upsert_account(c, a); });
}

// On a conflict the row is updated in place: a REPLACE would delete it first and set off the
// cascade on the cached mails. created_at is only written on insert, so the listing order survives
// later saves, and password_slot is not touched at all.
Result<std::uint64_t> db_upsert_account(Connection& c, const Account& a) {
    return c.execute(
        "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, imap_security, "
        "smtp_host, smtp_port, smtp_security, color, created_at, allow_invalid_certs, "
        "auth_method, provider, protocol, pop3_leave_on_server, pop3_delete_after_days) "
        "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17) "
        "ON CONFLICT(id) DO UPDATE SET email = excluded.email, display_name = excluded.display_name, "
        "imap_host = excluded.imap_host, imap_port = excluded.imap_port, "
        "imap_security = excluded.imap_security, smtp_host = excluded.smtp_host, "
        "smtp_port = excluded.smtp_port, smtp_security = excluded.smtp_security, "
        "color = excluded.color, allow_invalid_certs = excluded.allow_invalid_certs, "
        "auth_method = excluded.auth_method, provider = excluded.provider, "
        "protocol = excluded.protocol, pop3_leave_on_server = excluded.pop3_leave_on_server, "
        "pop3_delete_after_days = excluded.pop3_delete_after_days",
        {a.id, a.email, a.display_name, a.imap_host, a.imap_port, security_word(a.imap_security),
         a.smtp_host, a.smtp_port, security_word(a.smtp_security), a.color, a.created_at,
         a.allow_invalid_certs, auth_method_word(a.auth_method), a.provider,
         protocol_word(a.protocol), a.pop3.leave_on_server, a.pop3.delete_after_days});
}

// Never creates a row: an unknown id is no error here but a count of 0, which the caller has to
// look at.
Result<std::uint64_t> db_update_account(Db& db, const Account& a) {
    return db.with_connection([&](Connection& c) {
        return c.execute(
            "UPDATE accounts SET email = ?2, display_name = ?3, imap_host = ?4, imap_port = ?5, "
            "imap_security = ?6, smtp_host = ?7, smtp_port = ?8, smtp_security = ?9, color = ?10, "
            "allow_invalid_certs = ?11, auth_method = ?12, provider = ?13, protocol = ?14, "
            "pop3_leave_on_server = ?15, pop3_delete_after_days = ?16 WHERE id = ?1",
            {a.id, a.email, a.display_name, a.imap_host, a.imap_port, security_word(a.imap_security),
             a.smtp_host, a.smtp_port, security_word(a.smtp_security), a.color, a.allow_invalid_certs,
             auth_method_word(a.auth_method), a.provider, protocol_word(a.protocol),
             a.pop3.leave_on_server, a.pop3.delete_after_days});
    });
}

// The closing colon keeps ids apart that share a beginning: "tls_pin:a1:" is no prefix of the keys
// of account "a10".
std::string tls_pin_prefix(std::string_view account_id) { return fmt::format("tls_pin:{}:", account_id); }

// Decides whether a password saved for one copy may be handed to a reader holding the other, so a
// new field that changes where or how the account connects belongs here. The sign-in method is not
// compared; db_read_account_password checks it separately.
bool server_settings_differ(const Account& a, const Account& b) {
    return a.imap_host != b.imap_host || a.imap_port != b.imap_port || a.imap_security != b.imap_security ||
           a.smtp_host != b.smtp_host || a.smtp_port != b.smtp_port || a.smtp_security != b.smtp_security ||
           a.allow_invalid_certs != b.allow_invalid_certs || a.protocol != b.protocol;
}

namespace {

// True when `rest`, what follows "tls_pin:<id>:", is "<host>:<port>" of a
// pin of that id: an account whose id extends this one by ":…" has keys
// under the same prefix, and their rest starts with a name that no host has.
bool pin_rest_of_own_key(std::string_view rest) {
    // The last colon is the one before the port, as an IPv6 host has colons of its own: "::1:993"
    // splits into "::1" and "993". An empty host or an empty port is refused.
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == rest.size()) return false;
    for (char ch : rest.substr(colon + 1))
        if (ch < '0' || ch > '9') return false;
    // For account "a", the key of an account "a:work" leaves the rest "work:mail.example.org:993".
    // Its host part "work:mail.example.org" holds a colon but is no IPv6 address, so the key is
    // not taken for one of "a".
    const std::string host(rest.substr(0, colon));
    if (host.find(':') == std::string::npos) return true;
    // Only an IPv6 literal holds ':' (bracketed or not, with its zone or not).
    in6_addr addr{};
    // inet_pton takes neither brackets nor a zone, so "[fe80::1%eth0]" is cut down to "fe80::1".
    // The brackets go first, as the zone sits inside them.
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    if (const auto zone = bare.find('%'); zone != std::string::npos) bare.resize(zone);
    return inet_pton(AF_INET6, bare.c_str(), &addr) == 1;
}

// The account's own certificate pins, each removed by its key: the keys of
// an account whose id extends this one by ":…" (such ids are refused now,
// older stores may hold them) stay.
Result<> delete_account_pins(Connection& c, std::string_view account_id) {
    // Two filters protect the keys of longer ids: the prefixes of accounts that still have a row,
    // then the shape of the rest, which also covers ids whose row is already gone.
    const std::string prefix = tls_pin_prefix(account_id);
    std::vector<std::string> longer;
    // substr compares literally, where LIKE would treat "%" and "_" in an id as wildcards and
    // ignore ASCII case.
    VELTA_TRY(c.for_each_row("SELECT id FROM accounts WHERE id <> ?1 AND substr(id, 1, length(?1) + 1) = ?1 || ':'",
                             {account_id}, [&](const Row& r) -> Result<> {
                                 VELTA_ASSIGN_OR_RETURN(std::string id, r.text(0));
                                 longer.push_back(tls_pin_prefix(id));
                                 return ok();
                             }));
    // Keys are collected first and deleted after the walk, so the table does not change under the
    // running SELECT.
    std::vector<std::string> own;
    VELTA_TRY(c.for_each_row("SELECT key FROM vltr_settings WHERE substr(key, 1, length(?1)) = ?1", {prefix},
                             [&](const Row& r) -> Result<> {
                                 VELTA_ASSIGN_OR_RETURN(std::string key, r.text(0));
                                 for (const auto& other : longer)
                                     if (key.starts_with(other)) return ok();
                                 if (!pin_rest_of_own_key(std::string_view(key).substr(prefix.size()))) return ok();
                                 own.push_back(std::move(key));
                                 return ok();
                             }));
    for (const auto& key : own) VELTA_TRY(c.execute("DELETE FROM vltr_settings WHERE key = ?1", {key}));
    return ok();
}

}  // namespace

// One transaction covers pins, row and slot, so the row never names a new password entry while
// still holding the old servers.
Result<> db_save_account(Db& db, const Account& a, bool drop_pins, std::optional<int> password_slot) {
    return db.with_connection([&](Connection& c) -> Result<> {
        return with_transaction(c, [&]() { return db_save_account(c, a, drop_pins, password_slot); });
    });
}

// Opens no transaction of its own, so the caller must have one for the steps to stand or fall
// together. The upsert comes before the slot because the UPDATE would match nothing for a new
// account. Without a password_slot the stored one stays.
Result<> db_save_account(Connection& c, const Account& a, bool drop_pins, std::optional<int> password_slot) {
    if (drop_pins) VELTA_TRY(delete_account_pins(c, a.id));
    VELTA_TRY(db_upsert_account(c, a));
    if (password_slot)
        VELTA_TRY(c.execute("UPDATE accounts SET password_slot = ?2 WHERE id = ?1", {a.id, *password_slot}));
    return ok();
}

// A missing row and any number other than 1 both read as slot 0, so callers can rely on 0 or 1;
// db_next_password_slot computes the other entry as 1 - slot.
Result<int> db_password_slot(Db& db, std::string_view id) {
    return db.with_connection([&](Connection& c) -> Result<int> {
        VELTA_ASSIGN_OR_RETURN(auto slot, c.query_opt("SELECT password_slot FROM accounts WHERE id = ?1", {id},
                                                      [](const Row& r) { return r.int64(0); }));
        return slot && *slot == 1 ? 1 : 0;
    });
}

// The cascade removes the account's cached mails; their search rows, labels
// and semantic vectors are keyed by cache id alone and go in the same
// transaction (labels and vectors also when the cache was emptied before),
// so a mail cached later under the same id inherits nothing.
// Tables without a foreign key (receipts, threads, extras and the rest) are
// found by their account_id column, so a table added later is covered too.
Result<> db_delete_account(Db& db, std::string_view id) {
    return db.with_connection([&](Connection& c) -> Result<> {
        // Done under the connection lock, which guards the in-memory vectors, and ahead of the
        // transaction, so it happens even when the deletion then fails.
        db.vector_index().invalidate();
        return with_transaction(c, [&]() -> Result<> {
            // This subquery needs the emails_cache rows, so each statement using it must run
            // before those rows go. The full-text and vector rows are found through
            // emails_search_meta and therefore go before that table is cleared.
            constexpr std::string_view kMails = "(SELECT id FROM emails_cache WHERE account_id = ?1)";
            VELTA_TRY(c.execute(fmt::format("DELETE FROM emails_fts WHERE rowid IN (SELECT rowid FROM "
                                            "emails_search_meta WHERE cache_id IN {})",
                                            kMails),
                                {id}));
            VELTA_TRY(c.execute(fmt::format("DELETE FROM emails_vec WHERE rowid IN (SELECT rowid FROM "
                                            "emails_search_meta WHERE cache_id IN {})",
                                            kMails),
                                {id}));
            for (std::string_view table : {"emails_search_meta", "email_labels", "email_sem"})
                VELTA_TRY(c.execute(fmt::format("DELETE FROM {} WHERE cache_id IN {}", table, kMails), {id}));
            // Labels and vectors outlive a cleared cache under the mail's id,
            // "account:folder:uid": they are found by the id's form too, a
            // range of the key, leaving an account whose id extends this one.
            const std::string from = std::string(id) + ":";
            // ';' directly follows ':' in ASCII, so the range from "a1:" up to but not including
            // "a1;" holds exactly the keys starting with "a1:". "a10:INBOX:1" falls below it,
            // since '0' sorts before ':'.
            const std::string to = std::string(id) + ";";
            // The NOT EXISTS part spares longer ids: deleting "a" puts "a:b:INBOX:7" in the range,
            // but the row stays while an account "a:b" exists.
            for (std::string_view table : {"email_labels", "email_sem"})
                VELTA_TRY(c.execute(
                    fmt::format("DELETE FROM {} WHERE cache_id >= ?2 AND cache_id < ?3 AND NOT EXISTS (SELECT 1 FROM "
                                "accounts o WHERE o.id <> ?1 AND length(o.id) > length(?1) AND substr(o.id, 1, "
                                "length(?2)) = ?2 AND substr(cache_id, 1, length(o.id) + 1) = o.id || ':')",
                                table),
                    {id, from, to}));
            // The user's decisions outlive the account, here and on the other
            // devices (sync would push their removal); the prune of examples of
            // accounts not on this device bounds them.
            std::vector<std::string> keyed;
            // emails_cache has an account_id column too, so its rows go in this pass, which is why
            // the lookups by cached mail come earlier. A new table whose rows must outlive the
            // account has to be added to the exclusions.
            VELTA_TRY(c.for_each_row(
                "SELECT m.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table' "
                "AND m.sql NOT LIKE 'CREATE VIRTUAL%' AND p.name = 'account_id' AND m.name NOT IN ('accounts', "
                "'model_examples')",
                {}, [&](const Row& r) -> Result<> {
                    VELTA_ASSIGN_OR_RETURN(std::string name, r.text(0));
                    keyed.push_back(std::move(name));
                    return ok();
                }));
            // Table names cannot be bound as parameters, so each is quoted as an identifier with
            // inner quotes doubled: a"b becomes "a""b".
            for (const auto& table : keyed) {
                std::string quoted = "\"";
                for (char ch : table) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                quoted += '"';
                VELTA_TRY(c.execute(fmt::format("DELETE FROM {} WHERE account_id = ?1", quoted), {id}));
            }
            // Settings carry the account id inside the key text, not in a column, so the pass
            // above cannot find them. Another setting kept per account needs its own deletion
            // here.
            VELTA_TRY(c.execute("DELETE FROM vltr_settings WHERE key = ?1", {fmt::format("uncached_unseen:{}", id)}));
            VELTA_TRY(delete_account_pins(c, id));
            // The count is not checked: deleting an id without a row succeeds, and the steps above
            // still clear what was left under that id.
            VELTA_TRY(c.execute("DELETE FROM accounts WHERE id = ?1", {id}));
            return ok();
        });
    });
}

// An empty optional stores NULL and so clears the name. SQLite counts matched rows even when the
// value is unchanged, so a count of 0 means the account does not exist.
Result<> db_set_display_name(Db& db, std::string_view id, const std::optional<std::string>& name) {
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_ASSIGN_OR_RETURN(std::uint64_t n,
                               c.execute("UPDATE accounts SET display_name = ?2 WHERE id = ?1", {id, name}));
        if (n == 0) return account_not_found(id);
        return ok();
    });
}

// Both options are written together, so the caller passes the full pair; an empty delay is stored
// as NULL, which account_from_row reads back as unset.
Result<> db_set_pop3_options(Db& db, std::string_view id, const Pop3Options& options) {
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_ASSIGN_OR_RETURN(
            std::uint64_t n,
            c.execute("UPDATE accounts SET pop3_leave_on_server = ?2, pop3_delete_after_days = ?3 WHERE id = ?1",
                      {id, options.leave_on_server, options.delete_after_days}));
        if (n == 0) return account_not_found(id);
        return ok();
    });
}

}  // namespace velta::storage

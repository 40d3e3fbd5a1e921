/*
 * Stores the sources of a mail's inbox category and reads them back merged through
 * kEffectiveCategorySql. User, rule, model, header and Gmail categories have their own columns in
 * emails_cache, while sender entries live in category_senders; category_gmail is written here but
 * takes no part in the merged expression. A user's decision is also kept as a row of
 * model_examples, so the writers that set or undo decisions change both places. Writers that need
 * several statements run them in one transaction, which keeps columns, sender entries and examples
 * in step.
 */
#include "storage/db/categories.h"

#include <fmt/format.h>

#include <chrono>

#include "categories/category_name.h"
#include "core/message_id.h"
#include "text/unicode_text.h"
#include "storage/db/example_keys.h"
#include "storage/row_helpers.h"

namespace velta::storage {

namespace {

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Checks the range before narrowing, because a plain cast would wrap silently: 4294967296 would
// become uid 0 and name another mail. Such a value, or a negative one, is returned as an error.
Result<std::uint32_t> uid_at(const Row& r, int i) {
    VELTA_ASSIGN_OR_RETURN(std::int64_t v, r.int64(i));
    if (v < 0 || v > 0xFFFFFFFFLL) return binding_error(fmt::format("Integral value out of range at index {}: {}", i, v));
    return static_cast<std::uint32_t>(v);
}

}  // namespace

// The decision object is built and compared with the engine's JSON
// functions, so this needs no JSON code of its own; its members are written
// in ascending key order, as every stored example object is.
Result<> db_save_category_example(Connection& c, std::string_view id, std::string_view account_id,
                                  std::string_view message_id, std::string_view category) {
    // The test looks inside the stored JSON and not just for the id. A row whose data is
    // malformed, is no object or holds a category that is not text does not count as the same
    // decision, and is written anew below.
    VELTA_ASSIGN_OR_RETURN(
        bool same, c.exists("SELECT 1 FROM model_examples WHERE id = ?1 AND json_valid(data) AND "
                            "json_type(data) = 'object' AND json_type(data, '$.category') = 'text' AND "
                            "json_extract(data, '$.category') = ?2",
                            {id, category}));
    // Leaving the row alone also keeps its has_vec, which the write below would set back to 0.
    if (same) return ok();
    // The id is the key of the decision, so REPLACE swaps the whole row for a changed category.
    // has_vec starts at 0 again. The numbered parameters let the account and message id fill both
    // their columns and the JSON members.
    VELTA_TRY(c.execute("INSERT OR REPLACE INTO model_examples (id, kind, label_id, account_id, message_id, data, has_vec) "
                        "VALUES (?1, 'category', NULL, ?2, ?3, json_object('account', ?2, 'category', ?4, "
                        "'kind', 'category', 'messageId', ?3), 0)",
                        {id, account_id, message_id, category}));
    return ok();
}

// Writes the choice to the mail's row, then mirrors it as a model example under an id built from
// the account and the normalized message id. Passing no category clears the column and deletes
// that example.
Result<> db_set_user_category(Db& db, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                              const std::optional<std::string>& category) {
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<> {
            VELTA_TRY(c.execute("UPDATE emails_cache SET category_user = ?1 WHERE account_id = ?2 AND folder = ?3 AND uid = ?4",
                                {category, account_id, folder, uid}));
            VELTA_ASSIGN_OR_RETURN(auto message_id, db_message_id_of(c, account_id, folder, uid));
            // Without a message id there is nothing to key an example by. Returning ok here, and
            // for an id that normalizes to empty, still keeps the category update made above.
            if (!message_id) return ok();
            const std::string key = normalize_message_id(*message_id);
            if (key.empty()) return ok();
            const std::string example = model_example_id("category", std::nullopt, account_id, key);
            if (category) return db_save_category_example(c, example, account_id, key, *category);
            VELTA_TRY(c.execute("DELETE FROM model_examples WHERE id = ?1", {example}));
            return ok();
        });
    });
}

Result<std::uint64_t> db_set_auto_category(Db& db, std::string_view account_id, std::string_view folder,
                                           const std::vector<std::pair<std::uint32_t, std::string>>& categories) {
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<std::uint64_t> {
            // IS NOT compares NULL as a value: a mail without an automatic category differs from
            // 'news' and is updated, where <> would yield NULL and pass it over. Rows that already
            // hold the category are left out, so they do not add to the returned total.
            VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare("UPDATE emails_cache SET category_auto = ?1 WHERE account_id = ?2 "
                                                           "AND folder = ?3 AND uid = ?4 AND category_auto IS NOT ?1"));
            std::uint64_t total = 0;
            for (const auto& [uid, cat] : categories) {
                VELTA_ASSIGN_OR_RETURN(std::uint64_t n, st.execute({cat, account_id, folder, uid}));
                total += n;
            }
            return total;
        });
    });
}

// A decision about a sender replaces the earlier decisions about that sender's single mails. Their
// examples and category_user values are dropped, since a user choice outranks the sender entry in
// the effective category and would hide it. Removing the sender entry drops them as well.
Result<> db_set_sender_category(Db& db, std::string_view sender, const std::optional<std::string>& category,
                                bool from_gmail) {
    const std::string key = mail::unicode_lower(mail::trim_unicode_space(sender));
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<> {
            if (category) {
                // On conflict the stored origin survives unless it is 'gmail'. A 'sync' entry
                // edited locally stays 'sync', a NULL origin stays NULL, and a 'gmail' entry
                // edited locally becomes 'local' and so joins the list of
                // db_non_gmail_sender_categories.
                VELTA_TRY(c.execute(
                    "INSERT INTO category_senders (sender, category, updated_at, origin) VALUES (?1, ?2, ?3, ?4) "
                    "ON CONFLICT(sender) DO UPDATE SET category = excluded.category, updated_at = excluded.updated_at, "
                    "origin = CASE WHEN category_senders.origin = 'gmail' THEN excluded.origin ELSE category_senders.origin END",
                    {key, *category, now_seconds(), from_gmail ? "gmail" : "local"}));
            } else {
                VELTA_TRY(c.execute("DELETE FROM category_senders WHERE sender = ?1", {key}));
            }
            // Examples carry no sender address, so they are matched through the cached mail they
            // belong to. An example whose mail is not in the cache finds no match and stays.
            VELTA_TRY(c.execute(fmt::format("DELETE FROM model_examples WHERE kind = 'category' AND EXISTS (SELECT 1 "
                                            "FROM emails_cache e WHERE {} AND LOWER(e.from_addr) = ?1)",
                                            cached_mail_of_example("e", "model_examples")),
                                {key}));
            VELTA_TRY(c.execute("UPDATE emails_cache SET category_user = NULL WHERE LOWER(from_addr) = ?1", {key}));
            return ok();
        });
    });
}

// Applies a sender entry with origin 'sync', which here overwrites whatever origin was stored,
// 'gmail' included. Unlike db_set_sender_category it leaves user choices and examples as they are.
Result<> db_set_sender_category_sync(Db& db, std::string_view sender, const std::optional<std::string>& category) {
    const std::string key = mail::unicode_lower(sender);
    return db.with_connection([&](Connection& c) -> Result<> {
        if (category && mail::category_from_name(*category)) {
            VELTA_TRY(c.execute("INSERT INTO category_senders (sender, category, updated_at, origin) VALUES (?1, ?2, ?3, 'sync') "
                                "ON CONFLICT(sender) DO UPDATE SET category = excluded.category, "
                                "updated_at = excluded.updated_at, origin = 'sync'",
                                {key, *category, now_seconds()}));
        } else {
            // Reached for no category and also for a name that category_from_name does not know,
            // so an unknown name removes the entry. Entries of origin 'gmail' are spared; IS NOT
            // lets those with a NULL origin go too.
            VELTA_TRY(c.execute("DELETE FROM category_senders WHERE sender = ?1 AND origin IS NOT 'gmail'", {key}));
        }
        return ok();
    });
}

Result<std::vector<std::string>> db_list_category_senders(Db& db) {
    return db.with_connection([](Connection& c) { return c.query_all("SELECT sender FROM category_senders", {}, col0_text); });
}

// IS NOT keeps the entries whose origin is NULL in the list; with <> they would drop out.
Result<std::vector<std::pair<std::string, std::string>>> db_non_gmail_sender_categories(Db& db) {
    return db.with_connection([](Connection& c) {
        return c.query_all("SELECT sender, category FROM category_senders WHERE origin IS NOT 'gmail'", {},
                           [](const Row& r) -> Result<std::pair<std::string, std::string>> {
                               VELTA_ASSIGN_OR_RETURN(std::string s, r.text(0));
                               VELTA_ASSIGN_OR_RETURN(std::string k, r.text(1));
                               return std::pair{std::move(s), std::move(k)};
                           });
    });
}

// Touches just the entries without an origin; 'local' and 'gmail' ones keep theirs.
Result<> db_mark_sender_origin_sync(Db& db) {
    return db.with_connection([](Connection& c) -> Result<> {
        VELTA_TRY(c.execute("UPDATE category_senders SET origin = 'sync' WHERE origin IS NULL"));
        return ok();
    });
}

// Runs the rules over the whole mail cache, across accounts and folders, and brings category_rule
// in line with them. Returns how many mails some rule matches, not how many rows were written: a
// second run with the same rules returns the same count and writes nothing.
Result<std::uint64_t> db_apply_category_rules(Db& db, const std::vector<search::Rule>& rules) {
    const search::PreparedRules prepared(rules);
    // Only the columns some condition tests are read: the snippet is the
    // longest, and the attachment flag lies behind the cached body.
    bool sender = false, body = false, attachment = false;
    for (const search::Rule& r : rules)
        for (const search::Condition& cond : r.conditions) {
            sender = sender || cond.field == "from" || cond.field == "domain";
            body = body || cond.field == "body";
            attachment = attachment || cond.field == "attachment";
        }
    // Columns that are not needed are replaced by constants, so the positions read below stay the
    // same. Rules that test the subject alone give SELECT rowid, NULL, NULL, subject, NULL, 0,
    // category_rule. A new condition field that reads one of these columns must set its flag
    // above, or the rules would see NULL or 0.
    const std::string sql = fmt::format(
        "SELECT rowid, {}, {}, subject, {}, {}, category_rule FROM emails_cache", sender ? "from_addr" : "NULL",
        sender ? "from_name" : "NULL", body ? "snippet" : "NULL", attachment ? "has_attachments" : "0");
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<std::uint64_t> {
            // Most mails keep their category: only the changes are written,
            // after the read, by rowid.
            std::vector<std::pair<std::int64_t, std::optional<std::string_view>>> changes;
            std::uint64_t count = 0;
            // The text views belong to the current row and are used up inside this callback; what
            // outlives it is the rowid and the category view.
            VELTA_TRY(c.for_each_row(sql, {}, [&](const Row& r) -> Result<> {
                VELTA_ASSIGN_OR_RETURN(std::int64_t rowid, r.int64(0));
                VELTA_ASSIGN_OR_RETURN(auto from_addr, opt_text_view(r, 1));
                VELTA_ASSIGN_OR_RETURN(auto from_name, opt_text_view(r, 2));
                VELTA_ASSIGN_OR_RETURN(auto subject, opt_text_view(r, 3));
                VELTA_ASSIGN_OR_RETURN(auto snippet, opt_text_view(r, 4));
                VELTA_ASSIGN_OR_RETURN(bool attachments, r.boolean(5));
                VELTA_ASSIGN_OR_RETURN(auto category_rule, opt_text_view(r, 6));
                const search::RuleTarget target{from_addr, from_name, subject, snippet, attachments};
                // A view of one of the rules' own category names, kept past the row.
                const auto cat = prepared.first_category(target);
                if (cat) ++count;
                // Both sides are optional, so two empty ones are equal and cause no write. A mail
                // that no longer matches has a stored value against an empty one, and its column
                // is set back to NULL.
                if (category_rule != cat) changes.emplace_back(rowid, cat);
                return ok();
            }));
            VELTA_ASSIGN_OR_RETURN(Statement st,
                                   c.prepare("UPDATE emails_cache SET category_rule = ?1 WHERE rowid = ?2"));
            for (const auto& [rowid, cat] : changes)
                VELTA_TRY(st.execute({cat ? SqlParam(*cat) : SqlParam(nullptr), rowid}));
            return count;
        });
    });
}

// Looks up the merged category of the given uids. A uid that is not cached in this folder is
// missing from the map, so callers must not expect an entry for each one; a cached mail has at
// least 'primary'.
Result<std::map<std::uint32_t, std::string>> db_get_effective_categories(Db& db, std::string_view account_id,
                                                                         std::string_view folder,
                                                                         const std::vector<std::uint32_t>& uids) {
    std::map<std::uint32_t, std::string> out;
    if (uids.empty()) return out;
    return db.with_connection([&](Connection& c) -> Result<std::map<std::uint32_t, std::string>> {
        // SQLite limits the bound parameters of a statement, so long lists are split: 900 uids run
        // as 400, 400 and 100. A query binds at most 402 values, the account and folder included.
        constexpr size_t kChunk = 400;
        for (size_t start = 0; start < uids.size(); start += kChunk) {
            size_t n = std::min(kChunk, uids.size() - start);
            std::string marks;
            // Builds one placeholder per uid, "?,?,?" for three. They are unnumbered, so the
            // values must be bound in the order of the SQL text: account, folder, then uids.
            for (size_t i = 0; i < n; ++i) marks += i ? ",?" : "?";
            VELTA_ASSIGN_OR_RETURN(
                Statement st, c.prepare(fmt::format("SELECT uid, {} FROM emails_cache WHERE account_id = ? AND folder = ? "
                                                    "AND uid IN ({})",
                                                    kEffectiveCategorySql, marks)));
            std::vector<SqlParam> params{account_id, folder};
            for (size_t i = 0; i < n; ++i) params.emplace_back(uids[start + i]);
            VELTA_TRY(st.bind(params));
            for (;;) {
                VELTA_ASSIGN_OR_RETURN(bool has, st.step());
                if (!has) break;
                VELTA_ASSIGN_OR_RETURN(std::uint32_t uid, uid_at(st.row(), 0));
                VELTA_ASSIGN_OR_RETURN(std::string cat, st.row().text(1));
                out[uid] = std::move(cat);
            }
        }
        return out;
    });
}

Result<std::vector<EffectiveCategoryRow>> db_effective_categories(Db& db, std::string_view account_id,
                                                                  std::string_view folder) {
    return db.with_connection([&](Connection& c) {
        // COALESCE moves on for NULL only, so a from_name that is an empty string is returned as
        // it is and from_addr is not tried.
        return c.query_all(fmt::format("SELECT uid, category_auto, {}, COALESCE(from_name, from_addr, ''), "
                                       "COALESCE(subject, '') FROM emails_cache WHERE account_id = ?1 AND folder = ?2",
                                       kEffectiveCategorySql),
                           {account_id, folder}, [](const Row& r) -> Result<EffectiveCategoryRow> {
                               EffectiveCategoryRow e;
                               VELTA_ASSIGN_OR_RETURN(e.uid, uid_at(r, 0));
                               VELTA_ASSIGN_OR_RETURN(e.category_auto, r.opt_text(1));
                               VELTA_ASSIGN_OR_RETURN(e.category, r.text(2));
                               VELTA_ASSIGN_OR_RETURN(e.sender, r.text(3));
                               VELTA_ASSIGN_OR_RETURN(e.subject, r.text(4));
                               return e;
                           });
    });
}

// The list stands for the whole folder: the column is cleared first, so mails not named in it end
// up without a Gmail category. The shared transaction keeps the cleared state from remaining if a
// later write fails.
Result<> db_set_gmail_categories(Db& db, std::string_view account_id, std::string_view folder,
                                 const std::vector<std::pair<std::uint32_t, std::string>>& categories) {
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<> {
            VELTA_TRY(c.execute("UPDATE emails_cache SET category_gmail = NULL WHERE account_id = ?1 AND folder = ?2",
                                {account_id, folder}));
            VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare("UPDATE emails_cache SET category_gmail = ?1 WHERE account_id = ?2 "
                                                           "AND folder = ?3 AND uid = ?4"));
            for (const auto& [uid, cat] : categories) VELTA_TRY(st.execute({cat, account_id, folder, uid}));
            return ok();
        });
    });
}

// Mails are named by their cache id here, not by account, folder and uid. An entry without a
// category sets the column to NULL, and mails not in the list keep their value.
Result<> db_set_model_category(Db& db,
                               const std::vector<std::pair<std::string, std::optional<std::string>>>& categories) {
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<> {
            VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare("UPDATE emails_cache SET category_model = ?1 WHERE id = ?2"));
            for (const auto& [id, cat] : categories) VELTA_TRY(st.execute({cat, id}));
            return ok();
        });
    });
}

// Undoes the decision behind one example, whose kind settles which statement applies: 'category'
// clears the mail's user category, 'label' removes that label's 'user' or 'off' row. The example
// itself must be deleted last, because both statements find their mail through it.
Result<> db_reset_user_categories_from_examples(Db& db, std::string_view example_id) {
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<> {
            const std::string mail = cached_mail_of_example("e", "x");
            VELTA_TRY(c.execute(fmt::format("UPDATE emails_cache SET category_user = NULL WHERE id IN (SELECT e.id FROM "
                                            "model_examples x JOIN emails_cache e ON {} WHERE x.id = ?1 AND x.kind = "
                                            "'category')",
                                            mail),
                                {example_id}));
            VELTA_TRY(c.execute(fmt::format("DELETE FROM email_labels WHERE source IN ('user', 'off') AND EXISTS (SELECT "
                                            "1 FROM model_examples x JOIN emails_cache e ON {} WHERE x.id = ?1 AND "
                                            "x.kind = 'label' AND e.id = email_labels.cache_id AND x.label_id = "
                                            "email_labels.label_id)",
                                            mail),
                                {example_id}));
            VELTA_TRY(c.execute("DELETE FROM model_examples WHERE id = ?1", {example_id}));
            return ok();
        });
    });
}

Result<> db_reset_model_state(Db& db) {
    // One transaction: a failure part-way must not leave model labels whose
    // vectors are already gone.
    return db.with_connection([](Connection& c) {
        return with_transaction(c, [&]() -> Result<> {
            // Labels of other sources and the user, rule and sender categories remain, so mails
            // fall back to those, then to the header category or 'primary'.
            return c.execute_batch("DELETE FROM email_sem; UPDATE emails_cache SET category_model = NULL; "
                                   "DELETE FROM email_labels WHERE source = 'model';");
        });
    });
}

}  // namespace velta::storage

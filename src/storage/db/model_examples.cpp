/*
 * Keeps a table of the user's category and label decisions, one row per decision, each with its
 * facts as columns for SQL and again as a JSON object in data. Decisions enter as the user makes
 * them, from sync, or by a backfill from the mail cache, and db_apply_model_examples writes them
 * back onto cached mails. A row starts with has_vec 0 unless sync delivered a vector;
 * db_attach_model_example_vectors later copies the vector of the cached mail into data and sets
 * the flag. The columns and the JSON members must agree, since some queries filter on columns and
 * others read the JSON. A higher rowid counts as newer wherever rows are ranked.
 */
#include "storage/db/model_examples.h"

#include <fmt/format.h>

#include "core/message_id.h"
#include "json/parse.h"
#include "json/writer.h"
#include "categories/category_name.h"
#include "storage/db/example_keys.h"
#include "storage/vector_quantizer.h"

namespace velta::storage {

namespace {

// Upper bound in bytes for each string that text_member reads; a longer one is treated as if it
// were missing.
constexpr std::size_t kMaxExampleText = 998;
constexpr std::size_t kMaxLabelId = 64;

// Turns the account list into a JSON array, so that a list of any length fits in one bound
// parameter and json_each unfolds it in SQL. An empty list becomes [], which makes IN match no row
// and NOT IN match every row.
std::string accounts_json(const std::vector<std::string>& accounts) {
    json::Array a;
    a.reserve(accounts.size());
    for (const auto& id : accounts) a.emplace_back(id);
    return json::to_text(json::Value(std::move(a)));
}

// Gives null for a member that is missing, not a string, empty or too long, so callers need a
// single test. The pointer leads into the object and is valid only while that object lives
// unchanged.
const std::string* text_member(const json::Object& o, std::string_view key) {
    const json::Value* v = o.find(key);
    if (!v) return nullptr;
    const std::string* s = v->if_string();
    return s && !s->empty() && s->size() <= kMaxExampleText ? s : nullptr;
}

// Readable (id, data) rows only; a broken row is left out.
Result<std::vector<ModelExample>> example_rows(Connection& c, std::string_view sql, Params params) {
    // The statement must select id first and data second, as the columns are read by position.
    std::vector<ModelExample> out;
    VELTA_TRY(c.for_each_row(sql, params, [&](const Row& r) -> Result<> {
        auto id = r.text(0);
        auto data = r.text(1);
        // Returning ok() moves on to the next row; an error here would end the whole listing
        // because of one bad row.
        if (!id.ok() || !data.ok()) return ok();
        auto value = json::parse(*data);
        if (value.ok()) out.emplace_back(std::move(*id), std::move(*value));
        return ok();
    }));
    return out;
}

}  // namespace

// Compares the decision with the stored data first and rewrites the row only on a difference. The
// id and the Message-ID are stored as given, so the caller must pass the Message-ID in key form
// already, as db_save_model_example and the backfill do for their own rows.
Result<> db_save_user_example(Connection& c, std::string_view id, std::string_view kind,
                              const std::optional<std::string>& label_id, std::string_view account_id,
                              std::string_view message_id, const json::Object& decision) {
    VELTA_ASSIGN_OR_RETURN(auto stored, c.query_opt("SELECT data FROM model_examples WHERE id = ?1", {id},
                                                    [](const Row& r) { return r.opt_text(0); }));
    if (stored && *stored) {
        auto parsed = json::parse(**stored);
        if (parsed.ok() && parsed->is_object()) {
            const json::Object& o = parsed->as_object();
            bool same = true;
            // Only the members of the decision are compared, so extra ones in the stored object,
            // such as vec, heuristic and model, do not count as a difference. With a stored
            // {"category": "a", "vec": ...}, the decision "a" returns early, while "b" falls
            // through to the rewrite.
            for (const auto& [key, value] : decision) {
                const json::Value* have = o.find(key);
                if (!have || !(*have == value)) {
                    same = false;
                    break;
                }
            }
            if (same) return ok();
        }
    }
    // The object is built from nothing, which drops any old vector together with its heuristic and
    // model. That matches the has_vec 0 written below, and db_attach_model_example_vectors will
    // pick the row up again.
    json::Object data;
    data.insert_or_assign("kind", json::Value(kind));
    data.insert_or_assign("account", json::Value(account_id));
    data.insert_or_assign("messageId", json::Value(message_id));
    if (label_id) data.insert_or_assign("label", json::Value(*label_id));
    for (const auto& [key, value] : decision) data.insert_or_assign(key, value);
    // REPLACE deletes the old row and inserts a new one, so a changed decision also moves to the
    // newest rowid and is pruned later than older ones.
    VELTA_TRY(c.execute("INSERT OR REPLACE INTO model_examples (id, kind, label_id, account_id, message_id, data, "
                        "has_vec) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0)",
                        {id, kind, label_id, account_id, message_id, json::to_text(json::Value(std::move(data)))}));
    return ok();
}

// Checks the members, then the id, and only then writes, so each refusal leaves the table as it
// was. The id is tested against the Message-ID as it was sent, and the row is stored under the id
// rebuilt from the key form.
Result<> db_save_model_example(Db& db, std::string_view id, const json::Value& data) {
    const AppError refused = AppError::invalid("example");
    const json::Object* o = data.if_object();
    if (!o) return refused;
    const std::string* kind = text_member(*o, "kind");
    const std::string* account = text_member(*o, "account");
    const std::string* message_id = text_member(*o, "messageId");
    if (!kind || !account || !message_id) return refused;
    const std::string* label = text_member(*o, "label");
    // A label decision needs a label within the length limit and a real boolean "on"; a number
    // such as 1 is refused. A category decision needs a name that parse_category accepts, and any
    // other kind is refused.
    if (*kind == "label") {
        const json::Value* on = o->find("on");
        if (!label || label->size() > kMaxLabelId || !on || !on->is_bool()) return refused;
    } else if (*kind == "category") {
        const json::Value* category = o->find("category");
        if (!category || !category->is_string() || !mail::parse_category(category->as_string())) return refused;
    } else {
        return refused;
    }
    // The id is derived from the contents, so recomputing it proves that both belong together.
    // Without this test an example could replace the row of another mail.
    const std::string expected =
        model_example_id(*kind, label ? std::optional<std::string>(*label) : std::nullopt, *account, *message_id);
    if (id != expected) return refused;
    // A device of an older version names the mail as its cache held it:
    // stored under the key, where this device's own decision on it is.
    const std::string key = normalize_message_id(*message_id);
    if (key.empty()) return refused;
    const std::string keyed =
        model_example_id(*kind, label ? std::optional<std::string>(*label) : std::nullopt, *account, key);
    // The change goes into a copy, because kind, account, message_id and label still point into
    // data. Other members, including a vector, are carried over untouched.
    json::Value stored = data;
    stored.as_object().insert_or_assign("messageId", json::Value(key));
    const json::Value* vec = o->find("vec");
    // Without a string vec the row gets has_vec 0 and stays a candidate for
    // db_attach_model_example_vectors.
    const bool has_vec = vec && vec->is_string();
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(c.execute("INSERT OR REPLACE INTO model_examples (id, kind, label_id, account_id, message_id, data, "
                            "has_vec) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                            {keyed, *kind, label ? SqlParam(*label) : SqlParam(nullptr), *account, key,
                             json::to_text(stored), has_vec ? 1 : 0}));
        return ok();
    });
}

Result<std::vector<std::string>> db_model_example_ids(Db& db) {
    return db.with_connection([](Connection& c) { return c.query_all("SELECT id FROM model_examples", {}, col0_text); });
}

Result<std::optional<std::string>> db_model_example_account(Db& db, std::string_view id) {
    return db.with_connection(
        [&](Connection& c) { return c.query_opt("SELECT account_id FROM model_examples WHERE id = ?1", {id}, col0_text); });
}

Result<std::vector<ModelExample>> db_examples_of_accounts(Db& db, const std::vector<std::string>& accounts) {
    const std::string list = accounts_json(accounts);
    return db.with_connection([&](Connection& c) {
        return example_rows(c, "SELECT id, data FROM model_examples WHERE account_id IN (SELECT value FROM json_each(?1))",
                            {list});
    });
}

// Lists the newest examples of accounts not in the list, newest first. Called with the same limit
// and accounts, it selects from the rows that db_prune_model_examples keeps.
Result<std::vector<ModelExample>> db_model_examples_outside(Db& db, std::int64_t limit,
                                                            const std::vector<std::string>& accounts) {
    const std::string list = accounts_json(accounts);
    return db.with_connection([&](Connection& c) {
        return example_rows(c,
                            "SELECT id, data FROM model_examples WHERE account_id NOT IN (SELECT value FROM "
                            "json_each(?2)) ORDER BY rowid DESC LIMIT ?1",
                            {limit, list});
    });
}

// Deletes examples outside the given accounts except the newest `limit` of them; rows of the
// listed accounts are never touched. With limit 2 and outside rows 5, 8 and 9, rows 8 and 9 stay
// and 5 goes. A limit of 0 deletes every outside row, and a negative one deletes none, as SQLite
// reads it as no limit.
Result<std::uint64_t> db_prune_model_examples(Db& db, std::int64_t limit, const std::vector<std::string>& accounts) {
    const std::string list = accounts_json(accounts);
    return db.with_connection([&](Connection& c) {
        return c.execute(
            "DELETE FROM model_examples WHERE account_id NOT IN (SELECT value FROM json_each(?2)) AND rowid NOT IN "
            "(SELECT rowid FROM model_examples WHERE account_id NOT IN (SELECT value FROM json_each(?2)) ORDER BY "
            "rowid DESC LIMIT ?1)",
            {limit, list});
    });
}

// Creates examples from decisions that so far exist only in the mail cache. INSERT OR IGNORE lets
// an existing example win over the cache, so repeated runs add only what is new, and the result
// counts the rows really inserted.
Result<std::uint64_t> db_backfill_model_examples(Db& db) {
    struct Decision {
        std::optional<std::string> label;  // none: a category
        std::string account, message_id, value;
    };
    // Rows that cannot be read are passed over, as the listings do.
    const auto read = [](Connection& c, std::string_view sql, bool labels) -> Result<std::vector<Decision>> {
        std::vector<Decision> out;
        VELTA_TRY(c.for_each_row(sql, {}, [&](const Row& r) -> Result<> {
            auto account = r.text(0);
            auto message_id = r.text(1);
            auto value = r.text(2);
            if (!account.ok() || !message_id.ok() || !value.ok()) return ok();
            std::optional<std::string> label;
            if (labels) {
                auto l = r.text(3);
                if (!l.ok()) return ok();
                label = std::move(*l);
            }
            out.push_back({std::move(label), std::move(*account), std::move(*message_id), std::move(*value)});
            return ok();
        }));
        return out;
    };
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<std::uint64_t> {
            VELTA_ASSIGN_OR_RETURN(auto categories,
                                   read(c,
                                        "SELECT account_id, message_id, category_user FROM emails_cache WHERE "
                                        "category_user IS NOT NULL AND message_id IS NOT NULL AND message_id != ''",
                                        false));
            // Only the user's own choices are taken; labels set by the model must not become
            // training examples.
            VELTA_ASSIGN_OR_RETURN(auto labels,
                                   read(c,
                                        "SELECT e.account_id, e.message_id, l.source, l.label_id FROM email_labels l "
                                        "JOIN emails_cache e ON e.id = l.cache_id WHERE l.source IN ('user', 'off') AND "
                                        "e.message_id IS NOT NULL AND e.message_id != ''",
                                        true));
            VELTA_ASSIGN_OR_RETURN(
                Statement category,
                c.prepare("INSERT OR IGNORE INTO model_examples (id, kind, label_id, account_id, message_id, data, "
                          "has_vec) VALUES (?1, 'category', NULL, ?2, ?3, json_object('account', ?2, 'category', ?4, "
                          "'kind', 'category', 'messageId', ?3), 0)"));
            // Parameter ?5 is the source, turned into the text true or false. The json() call
            // around it makes "on" a JSON boolean instead of a string, which is the type
            // db_save_model_example insists on.
            VELTA_ASSIGN_OR_RETURN(
                Statement label,
                c.prepare("INSERT OR IGNORE INTO model_examples (id, kind, label_id, account_id, message_id, data, "
                          "has_vec) VALUES (?1, 'label', ?4, ?2, ?3, json_object('account', ?2, 'kind', 'label', "
                          "'label', ?4, 'messageId', ?3, 'on', json(CASE ?5 WHEN 'user' THEN 'true' ELSE 'false' "
                          "END)), 0)"));
            std::uint64_t inserted = 0;
            for (const Decision& d : categories) {
                // The cache may hold the Message-ID in another form than the key, so both the id
                // and the stored value use the normalized one. Copies of a mail in several folders
                // of an account share that id, and only the first is inserted.
                const std::string key = normalize_message_id(d.message_id);
                if (key.empty()) continue;
                VELTA_ASSIGN_OR_RETURN(std::uint64_t n,
                                       category.execute({model_example_id("category", std::nullopt, d.account, key),
                                                         d.account, key, d.value}));
                inserted += n;
            }
            for (const Decision& d : labels) {
                const std::string key = normalize_message_id(d.message_id);
                if (key.empty()) continue;
                // The label is present here because these decisions were read with `labels` set to
                // true.
                VELTA_ASSIGN_OR_RETURN(std::uint64_t n, label.execute({model_example_id("label", d.label, d.account, key),
                                                                       d.account, key, *d.label, d.value}));
                inserted += n;
            }
            return inserted;
        });
    });
}

// Brings cached mails in line with the stored decisions and returns how many category and label
// values were changed. Both statements touch only rows that differ, so a second run with nothing
// new returns 0.
Result<std::uint64_t> db_apply_model_examples(Db& db) {
    // IS NOT also treats NULL as a difference, so a mail without a user category receives one; !=
    // would skip it. If several examples match one mail, the one with the highest rowid decides.
    const std::string categories = fmt::format(
        "UPDATE emails_cache SET category_user = (SELECT json_extract(x.data, '$.category') FROM model_examples x "
        "WHERE x.kind = 'category' AND {of_row} ORDER BY x.rowid DESC LIMIT 1) WHERE id IN (SELECT e.id FROM "
        "model_examples x JOIN emails_cache e ON {mail} WHERE x.kind = 'category' AND json_extract(x.data, "
        "'$.category') IS NOT e.category_user)",
        fmt::arg("of_row", example_of_cached_mail("x", "emails_cache")), fmt::arg("mail", cached_mail_of_example("e", "x")));
    // The inner SELECT yields NULL when the mail lacks the label, which IS NOT counts as
    // different. With "on" true, a label already stored as 'user' is skipped, while one set by the
    // model or marked 'off' is overwritten through ON CONFLICT.
    const std::string labels = fmt::format(
        "INSERT INTO email_labels (cache_id, label_id, source) SELECT e.id, x.label_id, CASE WHEN json_extract(x.data, "
        "'$.on') THEN 'user' ELSE 'off' END FROM model_examples x JOIN emails_cache e ON {mail} WHERE x.kind = 'label' "
        "AND (SELECT l.source FROM email_labels l WHERE l.cache_id = e.id AND l.label_id = x.label_id) IS NOT (CASE "
        "WHEN json_extract(x.data, '$.on') THEN 'user' ELSE 'off' END) ON CONFLICT(cache_id, label_id) DO UPDATE SET "
        "source = excluded.source",
        fmt::arg("mail", cached_mail_of_example("e", "x")));
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<std::uint64_t> {
            VELTA_ASSIGN_OR_RETURN(std::uint64_t changed_categories, c.execute(categories));
            VELTA_ASSIGN_OR_RETURN(std::uint64_t changed_labels, c.execute(labels));
            return changed_categories + changed_labels;
        });
    });
}

// Fills in examples whose mail is cached with a semantic vector. Each gets the vector in quantized
// form, the automatic category of the mail and the model name given by the caller, which
// db_list_detached_model_examples later filters on.
Result<std::uint64_t> db_attach_model_example_vectors(Db& db, std::string_view model) {
    struct Candidate {
        std::string id;
        std::optional<std::string> data;
        Bytes vec;
        std::optional<std::string> heuristic;
    };
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<std::uint64_t> {
            // A mail cached in several folders joins more than once; GROUP BY reduces that to one
            // candidate per example. The rows are collected before the first UPDATE, so the table
            // does not change under a running SELECT.
            VELTA_ASSIGN_OR_RETURN(
                auto rows,
                c.query_all(fmt::format("SELECT x.id, x.data, s.vec, e.category_auto FROM model_examples x JOIN "
                                        "emails_cache e ON {} JOIN email_sem s ON s.cache_id = e.id WHERE x.has_vec "
                                        "= 0 GROUP BY x.id",
                                        cached_mail_of_example("e", "x")),
                            {}, [](const Row& r) -> Result<Candidate> {
                                Candidate cand;
                                VELTA_ASSIGN_OR_RETURN(cand.id, r.text(0));
                                // Unreadable data counts as an empty object.
                                auto data = r.opt_text(1);
                                if (data.ok()) cand.data = std::move(*data);
                                VELTA_ASSIGN_OR_RETURN(cand.vec, r.blob(2));
                                VELTA_ASSIGN_OR_RETURN(cand.heuristic, r.opt_text(3));
                                return cand;
                            }));
            VELTA_ASSIGN_OR_RETURN(Statement update,
                                   c.prepare("UPDATE model_examples SET data = ?1, has_vec = 1 WHERE id = ?2"));
            for (const Candidate& cand : rows) {
                json::Object o;
                if (cand.data) {
                    auto parsed = json::parse(*cand.data);
                    if (parsed.ok() && parsed->is_object()) o = std::move(parsed->as_object());
                }
                const auto floats = search::floats_from_le_bytes(cand.vec);
                o.insert_or_assign("vec", json::Value(search::quantize_vector_i8(floats)));
                // A mail without an automatic category is recorded as "primary".
                o.insert_or_assign("heuristic", json::Value(cand.heuristic.value_or("primary")));
                o.insert_or_assign("model", json::Value(model));
                VELTA_TRY(update.execute({json::to_text(json::Value(std::move(o))), cand.id}));
            }
            return static_cast<std::uint64_t>(rows.size());
        });
    });
}

// Returns the data of examples that carry a vector of this model but whose mail has no semantic
// vector in the cache. A mail that is still cached without a row in email_sem therefore counts as
// detached too.
Result<std::vector<json::Value>> db_list_detached_model_examples(Db& db, std::string_view kind,
                                                                 const std::optional<std::string>& label_id,
                                                                 std::string_view model) {
    return db.with_connection([&](Connection& c) -> Result<std::vector<json::Value>> {
        std::vector<json::Value> out;
        // `label_id IS ?2` also matches NULL with NULL, which category examples need. The CASE
        // keeps json_extract away from malformed text, where it would raise an error and end the
        // query; such a row compares as NULL and drops out.
        VELTA_TRY(c.for_each_row(
            fmt::format("SELECT x.data FROM model_examples x WHERE x.kind = ?1 AND x.label_id IS ?2 AND x.has_vec = 1 "
                        "AND CASE WHEN json_valid(x.data) THEN json_extract(x.data, '$.model') END = ?3 AND NOT EXISTS "
                        "(SELECT 1 FROM emails_cache e JOIN email_sem s ON s.cache_id = e.id WHERE {})",
                        cached_mail_of_example("e", "x")),
            {kind, label_id, model}, [&](const Row& r) -> Result<> {
                auto data = r.text(0);
                if (!data.ok()) return ok();
                auto value = json::parse(*data);
                if (value.ok()) out.push_back(std::move(*value));
                return ok();
            }));
        return out;
    });
}

}  // namespace velta::storage

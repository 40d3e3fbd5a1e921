#include "storage/db/feature_migrations.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "core/message_id.h"
#include "json/parse.h"
#include "json/writer.h"
#include "storage/db/example_keys.h"

#include "storage/db/thread_name_lookup.h"
#include "storage/migrations.h"

namespace velta::storage {

namespace {

constexpr std::string_view kThreadNamesTable = R"SQL(
CREATE TABLE IF NOT EXISTS thread_names (
    h INTEGER NOT NULL,
    cache_id TEXT NOT NULL,
    at INTEGER,
    PRIMARY KEY (cache_id, h)
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS thread_names_gone AFTER DELETE ON emails_cache BEGIN
    DELETE FROM thread_names WHERE cache_id = old.id;
END;
)SQL";

// Also brings back the lookup index a killed full threading pass left dropped.
std::string thread_names_batch() { return fmt::format("{}{};", kThreadNamesTable, kCreateThreadNameLookup); }

}  // namespace

Result<> db_migrate_mail_extras_kind(Connection& c) {
    VELTA_ASSIGN_OR_RETURN(
        bool present, c.exists("SELECT 1 FROM pragma_table_info('mail_extras') WHERE name = 'kind'"));
    if (present) return ok();
    // The column and its filling commit together: a failure part-way must
    // not leave a column that a later open would take as already filled.
    return with_transaction(c, [&]() -> Result<> {
        return c.execute_batch(
            "ALTER TABLE mail_extras ADD COLUMN kind TEXT;"
            "UPDATE mail_extras SET kind = CASE"
            " WHEN reaction IS NOT NULL THEN 'reaction'"
            " WHEN method = 'REPLY' THEN 'calendar-reply'"
            " WHEN message_id IS NULL AND calendar IS NULL THEN NULL"
            " ELSE '' END;");
    });
}

Result<> db_migrate_thread_names(Connection& c, bool skip_reset, MigrationProgress& progress) {
    VELTA_ASSIGN_OR_RETURN(bool exists, db_table_exists(c, "thread_names"));
    if (exists) return c.execute_batch(thread_names_batch());
    return with_transaction(c, [&]() -> Result<> {
        VELTA_TRY(c.execute_batch(thread_names_batch()));
        if (!skip_reset) {
            // Conversations were stored without their key index: thread them again.
            VELTA_TRY(db_cache_rowid_range(c, "thread_id = NULL", "thread_id IS NOT NULL", progress));
            progress.tick();
        }
        return ok();
    });
}

Result<> db_migrate_contacts_columns(Connection& c) {
    VELTA_ASSIGN_OR_RETURN(auto names, db_column_names(c, "contacts"));
    if (!names.count("shareable"))
        VELTA_TRY(c.execute_batch("ALTER TABLE contacts ADD COLUMN shareable INTEGER;"));
    VELTA_ASSIGN_OR_RETURN(names, db_column_names(c, "contacts"));
    if (!names.count("open_name"))
        VELTA_TRY(c.execute_batch("ALTER TABLE contacts ADD COLUMN open_name TEXT;"));
    return ok();
}

Result<> db_drop_folder_paging(Connection& c) { return c.execute_batch("DROP TABLE IF EXISTS folder_paging;"); }

Result<bool> db_thread_id_form_pending(Connection& c) {
    VELTA_ASSIGN_OR_RETURN(bool table, db_table_exists(c, "thread_id_form"));
    if (!table) return true;
    VELTA_ASSIGN_OR_RETURN(bool done, c.exists("SELECT 1 FROM thread_id_form"));
    return !done;
}

Result<> db_migrate_thread_id_form(Connection& c, MigrationProgress& progress) {
    VELTA_ASSIGN_OR_RETURN(bool pending, db_thread_id_form_pending(c));
    if (!pending) return ok();
    return with_transaction(c, [&]() -> Result<> {
        // An id of the old form may begin with 0x00 or 0x01: length() counts
        // characters up to a NUL, so the bytes are measured.
        VELTA_TRY(db_cache_rowid_range(c, "thread_id = NULL",
                                       "thread_id IS NOT NULL AND (length(CAST(thread_id AS BLOB)) <> 16 OR "
                                       "thread_id GLOB '*[^0-9a-f]*')",
                                       progress));
        progress.tick();
        return c.execute_batch("CREATE TABLE IF NOT EXISTS thread_id_form (form TEXT NOT NULL);"
                               "INSERT INTO thread_id_form (form) VALUES ('sha256-16');");
    });
}

Result<> db_migrate_example_key_form(Connection& c) {
    VELTA_ASSIGN_OR_RETURN(bool table, db_table_exists(c, "example_key_form"));
    if (table) {
        VELTA_ASSIGN_OR_RETURN(bool done, c.exists("SELECT 1 FROM example_key_form"));
        if (done) return ok();
    }
    struct Example {
        std::int64_t rowid = 0;
        std::string id, kind, account, message_id, data;
        bool in_key_form = false;  // its id and message_id already the key's
        std::optional<std::string> label;
        std::int64_t has_vec = 0;
    };
    return with_transaction(c, [&]() -> Result<> {
        // By the id each example gets, oldest first; rows that cannot be read stay as they are.
        std::map<std::string, std::vector<Example>> by_id;
        VELTA_TRY(c.for_each_row(
            "SELECT rowid, id, kind, label_id, account_id, message_id, data, has_vec FROM model_examples ORDER BY rowid",
            {}, [&](const Row& r) -> Result<> {
                Example x;
                auto rowid = r.int64(0);
                auto id = r.text(1);
                auto kind = r.text(2);
                auto label = r.opt_text(3);
                auto account = r.text(4);
                auto message_id = r.text(5);
                auto data = r.text(6);
                auto has_vec = r.int64(7);
                if (!rowid.ok() || !id.ok() || !kind.ok() || !label.ok() || !account.ok() || !message_id.ok() ||
                    !data.ok() || !has_vec.ok())
                    return ok();
                const std::string key = normalize_message_id(*message_id);
                if (key.empty()) return ok();
                std::string keyed = model_example_id(*kind, *label, *account, key);
                const bool in_key_form = *id == keyed && *message_id == key;
                x = {*rowid, std::move(*id), std::move(*kind), std::move(*account), key, std::move(*data), in_key_form,
                     std::move(*label), *has_vec};
                by_id[std::move(keyed)].push_back(std::move(x));
                return ok();
            }));
        // Merged in the order of their latest writes, each under the rowid of
        // its latest: the prune keeps the most recently written, as before.
        std::vector<std::pair<const std::string*, std::vector<Example>*>> order;
        for (auto& [id, examples] : by_id) order.emplace_back(&id, &examples);
        std::sort(order.begin(), order.end(),
                  [](const auto& a, const auto& b) { return a.second->back().rowid < b.second->back().rowid; });
        VELTA_ASSIGN_OR_RETURN(Statement drop, c.prepare("DELETE FROM model_examples WHERE rowid = ?1"));
        VELTA_ASSIGN_OR_RETURN(Statement put,
                               c.prepare("INSERT INTO model_examples (rowid, id, kind, label_id, account_id, "
                                         "message_id, data, has_vec) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
        for (auto& [id, examples] : order) {
            Example& latest = examples->back();
            if (examples->size() == 1 && latest.in_key_form) continue;
            // The latest decision wins; its data names the mail by the key too.
            if (auto parsed = json::parse(latest.data); parsed.ok() && parsed->is_object()) {
                parsed->as_object().insert_or_assign("messageId", json::Value(latest.message_id));
                latest.data = json::to_text(*parsed);
            }
            for (const Example& x : *examples) VELTA_TRY(drop.execute({x.rowid}));
            // A row left under the key is one this pass could not read: the
            // latest readable decision takes its place, written before it or not.
            VELTA_ASSIGN_OR_RETURN(auto held,
                                   c.query_opt("SELECT rowid FROM model_examples WHERE id = ?1", {*id}, col0_int64));
            if (held) VELTA_TRY(drop.execute({*held}));
            VELTA_TRY(put.execute({latest.rowid, *id, latest.kind, latest.label, latest.account, latest.message_id,
                                   latest.data, latest.has_vec}));
        }
        return c.execute_batch("CREATE TABLE IF NOT EXISTS example_key_form (form TEXT NOT NULL);"
                               "INSERT INTO example_key_form (form) VALUES ('bare-message-id');");
    });
}

}  // namespace velta::storage

/*
 * Keeps the labels of cached mails and hands out the stored vectors and categories that learning
 * works from. A row in email_labels has a source: "user" for a label set by hand, "off" for one
 * taken away by hand, and "model" for one assigned automatically. The choices made by hand outrank
 * the model, because db_set_model_labels replaces nothing but its own rows. A choice by hand is
 * also saved as an example under the Message-ID, which does not depend on the folder and UID in
 * the cache id.
 */
#include "storage/db/mail_labels.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/message_id.h"
#include "storage/db/example_keys.h"
#include "storage/db/model_examples.h"
#include "storage/row_helpers.h"

namespace velta::storage {

// Account "acc", folder "INBOX" and UID 42 give "acc:INBOX:42". Label rows are stored under this
// text and matched as a whole, so another format would cut existing rows off from their mails.
std::string mail_cache_id(std::string_view account_id, std::string_view folder, std::uint32_t uid) {
    return fmt::format("{}:{}:{}", account_id, folder, uid);
}

Result<> db_set_email_label(Db& db, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                            std::string_view label_id, bool on) {
    const std::string cache_id = mail_cache_id(account_id, folder, uid);
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<> {
            // Taking a label off writes an "off" row instead of deleting, because only an existing
            // row stops db_set_model_labels from assigning the label again.
            VELTA_TRY(c.execute("INSERT INTO email_labels (cache_id, label_id, source) VALUES (?1, ?2, ?3) "
                                "ON CONFLICT(cache_id, label_id) DO UPDATE SET source = excluded.source",
                                {cache_id, label_id, on ? "user" : "off"}));
            VELTA_ASSIGN_OR_RETURN(auto message_id, db_message_id_of(c, account_id, folder, uid));
            // A mail without a usable Message-ID still gets its label; only the example is left
            // out, as it would have no key.
            if (!message_id) return ok();
            const std::string key = normalize_message_id(*message_id);
            if (key.empty()) return ok();
            json::Object decision;
            decision.insert_or_assign("on", json::Value(on));
            const std::optional<std::string> label{std::string(label_id)};
            return db_save_user_example(c, model_example_id("label", label, account_id, key), "label", label,
                                        account_id, key, decision);
        });
    });
}

Result<std::map<std::uint32_t, std::vector<std::string>>> db_get_email_labels(Db& db, std::string_view account_id,
                                                                              std::string_view folder,
                                                                              const std::vector<std::uint32_t>& uids) {
    return db.with_connection([&](Connection& c) -> Result<std::map<std::uint32_t, std::vector<std::string>>> {
        std::map<std::uint32_t, std::vector<std::string>> out;
        // With no UIDs the empty map is returned before a statement is prepared. In the result, a
        // UID without labels has no entry at all, so callers must not expect one for each UID they
        // asked about.
        if (uids.empty()) return out;
        VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare("SELECT label_id FROM email_labels WHERE cache_id = ?1 AND "
                                                       "source IN ('user','model') ORDER BY label_id"));
        for (std::uint32_t uid : uids) {
            // One statement serves all UIDs, and SQLite accepts new bindings only after a reset of
            // a statement that has been stepped.
            st.reset();
            const std::string id = mail_cache_id(account_id, folder, uid);
            VELTA_TRY(st.bind({id}));
            std::vector<std::string> labels;
            for (;;) {
                VELTA_ASSIGN_OR_RETURN(bool has, st.step());
                if (!has) break;
                VELTA_ASSIGN_OR_RETURN(std::string label, st.row().text(0));
                labels.push_back(std::move(label));
            }
            if (!labels.empty()) out[uid] = std::move(labels);
        }
        return out;
    });
}

// The given list is the model's complete result for this label: its earlier rows go first, so an
// empty list removes the label wherever the model had put it. Both steps share one transaction, so
// a failed insert does not leave the label half assigned.
Result<> db_set_model_labels(Db& db, std::string_view label_id, const std::vector<std::string>& cache_ids) {
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<> {
            VELTA_TRY(c.execute("DELETE FROM email_labels WHERE label_id = ?1 AND source = 'model'", {label_id}));
            VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare("INSERT OR IGNORE INTO email_labels (cache_id, label_id, "
                                                           "source) VALUES (?1, ?2, 'model')"));
            // OR IGNORE yields to the rows that survived the delete. If m1 has no row and m2 has
            // an "off" row, the list m1, m2 labels only m1. A repeated id is ignored in the same
            // way.
            for (const std::string& id : cache_ids) VELTA_TRY(st.execute({id, label_id}));
            return ok();
        });
    });
}

// Whatever is not in the given list goes, so an empty list deletes every label row and every label
// example that has a label id. The ids are read in full before the deletes begin.
Result<> db_prune_labels(Db& db, const std::vector<std::string>& defined) {
    const std::set<std::string, std::less<>> keep(defined.begin(), defined.end());
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_ASSIGN_OR_RETURN(auto labelled, c.query_all("SELECT DISTINCT label_id FROM email_labels", {}, col0_text));
        for (const std::string& id : labelled)
            if (!keep.count(id)) VELTA_TRY(c.execute("DELETE FROM email_labels WHERE label_id = ?1", {id}));
        VELTA_ASSIGN_OR_RETURN(auto examples, c.query_all("SELECT DISTINCT label_id FROM model_examples WHERE kind = "
                                                          "'label'",
                                                          {}, col0_opt_text));
        for (const auto& id : examples)
            if (id && !keep.count(*id))
                VELTA_TRY(c.execute("DELETE FROM model_examples WHERE kind = 'label' AND label_id = ?1", {*id}));
        return ok();
    });
}

// Covers the vectors of all accounts, newest mail first, and the join drops vectors whose mail is
// no longer cached. A mail without a row for this label is still returned, with a NULL source.
Result<std::vector<LabelVectorRow>> db_label_vectors(Db& db, std::string_view label_id) {
    return db.with_connection([&](Connection& c) {
        return c.query_all(
            "SELECT s.cache_id, s.vec, (SELECT source FROM email_labels l WHERE l.cache_id = s.cache_id AND "
            "l.label_id = ?1) FROM email_sem s JOIN emails_cache e ON e.id = s.cache_id ORDER BY e.received_at DESC",
            {label_id}, [](const Row& r) -> Result<LabelVectorRow> {
                LabelVectorRow row;
                VELTA_ASSIGN_OR_RETURN(row.cache_id, r.text(0));
                VELTA_ASSIGN_OR_RETURN(row.vec, r.blob(1));
                VELTA_ASSIGN_OR_RETURN(auto source, r.opt_text(2));
                // Only choices made by hand are reported. A "model" row leaves user_choice
                // untouched, just like no row, so the model's own output is not taken for a
                // decision of the user.
                if (source == "user") row.user_choice = true;
                else if (source == "off") row.user_choice = false;
                return row;
            });
    });
}

// Returns each category source in its own field and picks no winner among them; that is left to
// the caller. Only mails that have a vector appear. The sender's address is lowered for the
// lookup, so category_senders has to hold addresses in lower case to be found.
Result<std::vector<TrainingRow>> db_training_rows(Db& db) {
    return db.with_connection([](Connection& c) {
        return c.query_all(
            "SELECT e.id, s.vec, e.category_auto, e.category_user, e.category_rule, (SELECT category FROM "
            "category_senders p WHERE p.sender = LOWER(e.from_addr)), e.category_gmail FROM emails_cache e JOIN "
            "email_sem s ON s.cache_id = e.id ORDER BY e.received_at DESC",
            {}, [](const Row& r) -> Result<TrainingRow> {
                TrainingRow row;
                VELTA_ASSIGN_OR_RETURN(row.cache_id, r.text(0));
                VELTA_ASSIGN_OR_RETURN(row.vec, r.blob(1));
                VELTA_ASSIGN_OR_RETURN(row.category_auto, r.opt_text(2));
                VELTA_ASSIGN_OR_RETURN(row.category_user, r.opt_text(3));
                VELTA_ASSIGN_OR_RETURN(row.category_rule, r.opt_text(4));
                VELTA_ASSIGN_OR_RETURN(row.category_sender, r.opt_text(5));
                VELTA_ASSIGN_OR_RETURN(row.category_gmail, r.opt_text(6));
                return row;
            });
    });
}

}  // namespace velta::storage

/*
 * Reply drafts live as JSON text in reply_drafts, one row per account and key, and go through the
 * small helpers get_draft, read_draft and save_draft. save_reply_draft_local adds a merge with the
 * stored draft before writing, while db_save_reply_draft writes what it is given. The remaining
 * functions work on emails_cache, where a non-NULL kind marks an automatic mail: they list or
 * count the unread ones by folder and set seen flags in bulk.
 */
#include "storage/db/drafts.h"

#include <limits>

#include "json/convert.h"
#include "storage/db/deferred_transaction.h"

namespace velta::storage {

namespace {

constexpr std::string_view kSelectDraft = "SELECT data FROM reply_drafts WHERE account_id = ?1 AND key = ?2";

// Absent text and text that does not parse both give none. Database errors do not pass through
// here; get_draft returns them before this is called.
std::optional<ReplyDraft> read_draft(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto d = json::from_text<ReplyDraft>(*text);
    if (!d.ok()) return std::nullopt;
    return std::move(*d);
}

Result<std::optional<ReplyDraft>> get_draft(Connection& c, std::string_view account_id,
                                            std::string_view key) {
    VELTA_ASSIGN_OR_RETURN(auto text, c.query_opt(kSelectDraft, {account_id, key}, col0_text));
    return read_draft(text);
}

// The key and updated_at are copied out of the draft into columns of their own, since lookups and
// the newest-first order use the columns and not the JSON.
Result<> save_draft(Connection& c, std::string_view account_id, const ReplyDraft& d) {
    VELTA_TRY(c.execute("INSERT OR REPLACE INTO reply_drafts (account_id, key, data, updated_at) "
                        "VALUES (?1, ?2, ?3, ?4)",
                        {account_id, d.key, json::to_text(d), d.updated_at}));
    return ok();
}

// SQLite integers are signed 64-bit: 4294967295 passes, while -1 and 4294967296 do not and would
// wrap in a cast.
bool fits_u32(std::int64_t v) { return v >= 0 && v <= std::numeric_limits<std::uint32_t>::max(); }

}  // namespace

Result<> db_save_reply_draft(Db& db, std::string_view account_id, const ReplyDraft& draft) {
    return db.with_connection([&](Connection& c) { return save_draft(c, account_id, draft); });
}

Result<std::optional<ReplyDraft>> db_get_reply_draft(Db& db, std::string_view account_id,
                                                     std::string_view key) {
    return db.with_connection([&](Connection& c) { return get_draft(c, account_id, key); });
}

Result<ReplyDraft> save_reply_draft_local(Db& db, std::string_view account_id, ReplyDraft draft) {
    return db.with_connection([&](Connection& c) -> Result<ReplyDraft> {
        // A failed read returns here, before the save, so the stored row is not overwritten by a
        // draft that lacks its flags.
        VELTA_ASSIGN_OR_RETURN(auto stored, get_draft(c, account_id, draft.key));
        // A stored local-only draft hands its flag on, and its scheme when the new draft names
        // none. Saving a plain draft over a local-only encrypted one therefore writes it as
        // local-only with the old scheme.
        if (stored && stored->local_only) {
            draft.local_only = true;
            if (!draft.encrypted) draft.encrypted = stored->encrypted;
        }
        // This comes after the merge so that it covers an inherited scheme as well as a newly
        // given one.
        if (draft.encrypted) draft.local_only = true;
        VELTA_TRY(save_draft(c, account_id, draft));
        return draft;
    });
}

Result<std::vector<ReplyDraft>> db_list_reply_drafts(Db& db, std::string_view account_id) {
    return db.with_connection([&](Connection& c) -> Result<std::vector<ReplyDraft>> {
        VELTA_ASSIGN_OR_RETURN(
            Statement st,
            c.prepare("SELECT data FROM reply_drafts WHERE account_id = ?1 ORDER BY updated_at DESC"));
        VELTA_TRY(st.bind({account_id}));
        std::vector<ReplyDraft> out;
        for (;;) {
            auto has = st.step();
            if (!has.ok() || !*has) break;
            auto text = st.row().text(0);
            if (!text.ok()) continue;
            if (auto d = read_draft(*text)) out.push_back(std::move(*d));
        }
        return out;
    });
}

Result<std::optional<std::string>> db_take_reply_draft(Db& db, std::string_view account_id,
                                                       std::string_view key) {
    return db.with_connection([&](Connection& c) -> Result<std::optional<std::string>> {
        // Whatever the read gives, the row goes.
        auto stored = get_draft(c, account_id, key);
        VELTA_TRY(c.execute("DELETE FROM reply_drafts WHERE account_id = ?1 AND key = ?2", {account_id, key}));
        // A failed read, a missing row and unreadable text all answer none here, after the delete
        // has run. Of the two statements, a failing delete is the one reported as an error.
        if (!stored.ok() || !*stored) return std::optional<std::string>{};
        return std::optional<std::string>{std::move((*stored)->message_id)};
    });
}

Result<std::map<std::string, std::vector<UidSeen>>> db_list_hidden_unseen(Db& db,
                                                                           std::string_view account_id) {
    using Map = std::map<std::string, std::vector<UidSeen>>;
    return db.with_connection([&](Connection& c) -> Result<Map> {
        VELTA_ASSIGN_OR_RETURN(Statement st,
                               c.prepare("SELECT folder, uid, seen FROM emails_cache WHERE account_id = ?1 "
                                         "AND kind IS NOT NULL AND seen = 0"));
        VELTA_TRY(st.bind({account_id}));
        Map out;
        for (;;) {
            auto has = st.step();
            if (!has.ok() || !*has) break;
            Row r = st.row();
            auto folder = r.text(0);
            auto uid = r.int64(1);
            auto seen = r.boolean(2);
            // A row with an unreadable column or a uid outside 32 bits is skipped, so one bad row
            // does not cost the others; 4294967296 would otherwise turn into uid 0.
            if (!folder.ok() || !uid.ok() || !seen.ok() || !fits_u32(*uid)) continue;
            out[*folder].push_back({static_cast<std::uint32_t>(*uid), *seen});
        }
        return out;
    });
}

Result<> db_set_seen_many(Db& db, std::string_view account_id, std::string_view folder,
                          const std::vector<UidSeen>& items) {
    return db.with_connection([&](Connection& c) -> Result<> {
        // The first failing update leaves the body with its error and the transaction is rolled
        // back, which undoes the pairs already written.
        return with_deferred_transaction(c, [&]() -> Result<> {
            VELTA_ASSIGN_OR_RETURN(
                Statement st,
                c.prepare("UPDATE emails_cache SET seen = ?4 WHERE account_id = ?1 AND folder = ?2 AND uid = ?3"));
            // One prepared statement serves all pairs. Values are bound by number, so seen comes
            // fourth here although it stands first in the SQL. A uid with no cached row updates
            // nothing and is no error.
            for (const UidSeen& p : items) VELTA_TRY(st.execute({account_id, folder, p.uid, p.seen}));
            return ok();
        });
    });
}

Result<std::map<std::string, std::uint32_t>> db_unread_automatic_counts(Db& db,
                                                                        std::string_view account_id) {
    using Map = std::map<std::string, std::uint32_t>;
    return db.with_connection([&](Connection& c) -> Result<Map> {
        VELTA_ASSIGN_OR_RETURN(Statement st,
                               c.prepare("SELECT folder, COUNT(*) FROM emails_cache WHERE account_id = ?1 "
                                         "AND kind IS NOT NULL AND seen = 0 GROUP BY folder"));
        VELTA_TRY(st.bind({account_id}));
        Map out;
        for (;;) {
            auto has = st.step();
            if (!has.ok() || !*has) break;
            auto folder = st.row().text(0);
            auto n = st.row().int64(1);
            if (!folder.ok() || !n.ok()) continue;
            // Grouping yields no row for a folder without unread automatic mail, so such a folder
            // is absent from the map rather than zero.
            out[*folder] = fits_u32(*n) ? static_cast<std::uint32_t>(*n) : 0;
        }
        return out;
    });
}

}  // namespace velta::storage

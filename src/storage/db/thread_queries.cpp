/*
 * Answers reading queries over the cached mail rows: the messages of a conversation, one page of
 * them, the other copies of a message, and unread counts per folder. Rows of one conversation
 * become messages that carry a copy key, and rows with the same key are folded into one message
 * before any paging. The unread side starts from a map stored as JSON in a per-account setting,
 * drops entries that the cache holds by now, and links the rest to cached conversations through
 * hashed keys in thread_names. Those links are then merged with the cached unread rows to find how
 * many messages share a conversation.
 */
#include "storage/db/thread_queries.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/message_id.h"
#include "json/convert.h"
#include "conversations/threads.h"
#include "storage/db/settings.h"
#include "storage/db/thread_name_lookup.h"
#include "storage/db/threads.h"
#include "storage/row_helpers.h"

namespace velta::storage {

namespace {

// Uids per IN list. A statement over 900 uids is run as 400, 400 and 100, so it binds at most 402
// parameters, account and folder included.
constexpr std::size_t kKindsChunk = 400;

// A message together with the key its copies are folded by; the key is dropped once folding is
// done.
struct MessageRow {
    ThreadMessage message;
    std::string copy_key;
};

// Splits the label list that the query joins with char(31). Null, which group_concat gives for no
// rows, becomes an empty list. For "b", 0x1f, "a" the first find stops at 1, the second part
// starts at 2, and the result is sorted to a, b.
std::vector<std::string> split_labels(const std::optional<std::string>& joined) {
    std::vector<std::string> out;
    if (!joined) return out;
    std::size_t start = 0;
    for (;;) {
        const auto at = joined->find('\x1f', start);
        out.push_back(joined->substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    // group_concat promises no order here, so sorting makes the list the same on every read.
    if (out.size() > 1) std::sort(out.begin(), out.end());
    return out;
}

// Reads columns by position, so the indexes 0 to 18 must stay in step with the SELECT in
// db_list_thread_messages; a column added in the middle shifts all that follow.
Result<MessageRow> message_row(const Row& r, std::string_view thread_id) {
    MessageRow out;
    EmailSummary& s = out.message.summary;
    VELTA_ASSIGN_OR_RETURN(std::int64_t uid, r.int64(0));
    s.uid = static_cast<std::uint32_t>(uid);
    VELTA_ASSIGN_OR_RETURN(s.folder, r.text(1));
    VELTA_ASSIGN_OR_RETURN(s.message_id, r.opt_text(2));
    VELTA_ASSIGN_OR_RETURN(s.from_addr, r.opt_text(3));
    VELTA_ASSIGN_OR_RETURN(s.from_name, r.opt_text(4));
    VELTA_ASSIGN_OR_RETURN(s.subject, r.opt_text(5));
    VELTA_ASSIGN_OR_RETURN(s.snippet, r.opt_text(6));
    VELTA_ASSIGN_OR_RETURN(s.received_at, r.opt_int64(7));
    VELTA_ASSIGN_OR_RETURN(s.seen, r.boolean(8));
    VELTA_ASSIGN_OR_RETURN(s.flagged, r.boolean(9));
    VELTA_ASSIGN_OR_RETURN(s.has_attachments, r.boolean(10));
    VELTA_ASSIGN_OR_RETURN(s.category, r.opt_text(11));
    VELTA_ASSIGN_OR_RETURN(s.in_reply_to, r.opt_text(12));
    VELTA_ASSIGN_OR_RETURN(auto refs, r.opt_text(13));
    s.references = db_parse_json_list(refs);
    VELTA_ASSIGN_OR_RETURN(auto gm_msgid, r.opt_text(14));
    VELTA_ASSIGN_OR_RETURN(std::string id, r.text(15));
    VELTA_ASSIGN_OR_RETURN(s.kind, r.opt_text(16));
    VELTA_ASSIGN_OR_RETURN(auto labels, r.opt_text(17));
    s.labels = split_labels(labels);
    VELTA_ASSIGN_OR_RETURN(auto tz, r.opt_int64(18));
    if (tz) {
        // Checked before narrowing, so a value outside 32 bits is reported as an error instead of
        // wrapping to another offset.
        if (*tz < std::numeric_limits<std::int32_t>::min() || *tz > std::numeric_limits<std::int32_t>::max())
            return binding_error(fmt::format("Integer {} out of range at index 18", *tz));
        out.message.tz_offset = static_cast<std::int32_t>(*tz);
    }
    s.thread_id = std::string(thread_id);
    // The size of the conversation is not worked out by this query.
    s.thread_size = 0;
    // Exactly one copy per row, the row itself; the folding step relies on this when it takes
    // copies.front().
    out.message.copies.push_back(Copy{s.folder, s.uid, s.labels});
    out.copy_key = message_copy_key(s.message_id, gm_msgid, id);
    return out;
}

// The given uids that the cache holds, whatever their kind.
Result<std::set<std::uint32_t>> cached_uids(Connection& c, std::string_view account_id, std::string_view folder,
                                            const std::vector<std::uint32_t>& uids) {
    std::set<std::uint32_t> out;
    for (std::size_t i = 0; i < uids.size(); i += kKindsChunk) {
        const std::size_t n = std::min(kKindsChunk, uids.size() - i);
        std::string sql = "SELECT uid, kind FROM emails_cache WHERE account_id = ? AND folder = ? AND uid IN (";
        for (std::size_t k = 0; k < n; ++k) sql += k ? ",?" : "?";
        sql += ")";
        // The plain question marks are numbered by position, so account and folder must be bound
        // before the uids.
        std::vector<SqlParam> params = {account_id, folder};
        for (std::size_t k = 0; k < n; ++k) params.emplace_back(uids[i + k]);
        VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare(sql));
        VELTA_TRY(st.bind(params));
        for (;;) {
            VELTA_ASSIGN_OR_RETURN(bool has, st.step());
            if (!has) break;
            VELTA_ASSIGN_OR_RETURN(std::int64_t uid, st.row().int64(0));
            out.insert(static_cast<std::uint32_t>(uid));
        }
    }
    return out;
}

// Appends to `out` without clearing it, so that the ids for several keys of one entry gather in
// one list. An id reached through two keys appears twice, which the later merge tolerates because
// equal names share a node.
Result<> collect_ids(Statement& st, std::int64_t hash, std::string_view account_id, std::vector<std::string>& out) {
    // The statement is reused for each key, and SQLite refuses new bindings on one that was
    // stepped and not reset.
    st.reset();
    VELTA_TRY(st.bind({hash, account_id}));
    for (;;) {
        VELTA_ASSIGN_OR_RETURN(bool has, st.step());
        if (!has) return ok();
        VELTA_ASSIGN_OR_RETURN(std::string id, st.row().text(0));
        out.push_back(std::move(id));
    }
}

// An uncached entry's keys, without the fallback key that links nothing.
std::vector<std::string> uncached_keys(std::string_view folder, const Uncached& entry) {
    mail::ThreadRow row;
    row.id = fmt::format("\x01{}\x01{}", folder, entry.uid);
    row.message_id = entry.message_id;
    row.in_reply_to = entry.in_reply_to;
    row.references = entry.references;
    auto keys = mail::thread_keys_of(row);
    // Keys beginning with a zero byte stand for one mail alone. An entry left with no keys still
    // counts as an unread message, in a conversation of its own.
    std::erase_if(keys, [](const std::string& k) { return !k.empty() && k[0] == '\0'; });
    return keys;
}

// While a full threading pass has the key rows' lookup index dropped, each
// key looked up alone would scan every key row: all the keys of the
// uncached entries are then looked up in one scan. Nothing when the index
// is there.
Result<std::optional<std::unordered_map<std::int64_t, std::vector<std::string>>>> ids_without_lookup_index(
    Connection& c, std::string_view account_id, const UncachedUnseen& uncached) {
    using Found = std::unordered_map<std::int64_t, std::vector<std::string>>;
    // An empty optional means the index exists and keys are to be looked up one by one; a map,
    // even an empty one, means the scan has replaced those lookups.
    VELTA_ASSIGN_OR_RETURN(bool indexed, c.exists("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1",
                                                  {kThreadNameLookupIndex}));
    if (indexed) return std::optional<Found>();
    std::string hashes;
    for (const auto& [folder, entries] : uncached)
        for (const auto& entry : entries) {
            // Must skip the same entries as the loop in db_unread_conversation_counts, which takes
            // a hash absent from the map as one without a conversation.
            if (entry.hidden) continue;
            for (const auto& k : uncached_keys(folder, entry))
                hashes += fmt::format("{}{}", hashes.empty() ? "" : ",", thread_name_hash(account_id, k));
        }
    Found found;
    if (hashes.empty()) return std::optional<Found>(std::move(found));
    // The hashes travel as one JSON array in a single parameter, such as [5,-7], so their number
    // does not meet the limit on bound parameters. CROSS JOIN makes SQLite read thread_names as
    // the outer table.
    VELTA_TRY(c.for_each_row("SELECT DISTINCT n.h, e.thread_id FROM thread_names n CROSS JOIN emails_cache e ON e.id = "
                             "n.cache_id WHERE n.h IN (SELECT value FROM json_each(?1)) AND e.account_id = ?2 AND "
                             "e.thread_id IS NOT NULL",
                             {"[" + hashes + "]", account_id}, [&](const Row& r) -> Result<> {
                                 VELTA_ASSIGN_OR_RETURN(std::int64_t h, r.int64(0));
                                 VELTA_ASSIGN_OR_RETURN(std::string id, r.text(1));
                                 found[h].push_back(std::move(id));
                                 return ok();
                             }));
    return std::optional<Found>(std::move(found));
}

}  // namespace

std::string message_copy_key(const std::optional<std::string>& message_id,
                             const std::optional<std::string>& gm_msgid, std::string_view cache_id) {
    if (message_id) {
        // A Message-ID that normalizes to nothing falls through to the next choice; otherwise all
        // such mails would share the empty key and fold into one message.
        std::string key = normalize_message_id(*message_id);
        if (!key.empty()) return key;
    }
    // The length is given explicitly: the byte 0x01 plus the three characters "gm:" make 4. The
    // hex escape ends before the g because g is not a hex digit.
    if (gm_msgid) return std::string("\x01gm:", 4) + *gm_msgid;
    // Built by count, since a literal holding just a zero byte would convert to an empty string.
    return std::string(1, '\0') + std::string(cache_id);
}

std::string uncached_unseen_key(std::string_view account_id) {
    return "uncached_unseen:" + std::string(account_id);
}

// Folds the rows of one message in several folders into one entry. The first row in query order
// supplies the text fields and the place in the list; later rows only add their copy and adjust
// the flags below.
Result<std::vector<ThreadMessage>> db_list_thread_messages(Db& db, std::string_view account_id,
                                                           std::string_view thread_id) {
    const std::string sql = fmt::format(
        "SELECT uid, folder, message_id, from_addr, from_name, subject, snippet, received_at, seen, flagged, "
        "has_attachments, {}, in_reply_to, thread_refs, gm_msgid, id, kind, "
        "(SELECT group_concat(l.label_id, char(31)) FROM email_labels l\n"
        "WHERE l.cache_id = emails_cache.id AND l.source IN ('user','model')), "
        "json_extract(meta_json, '$.tzOffset') FROM emails_cache "
        "WHERE account_id = ?1 AND thread_id = ?2 AND (kind IS NULL OR kind = 'autoreply') "
        "ORDER BY received_at ASC, uid ASC, folder ASC",
        kEffectiveCategory);
    VELTA_ASSIGN_OR_RETURN(auto rows, db.with_connection([&](Connection& c) {
        return c.query_all(sql, {account_id, thread_id}, [&](const Row& r) { return message_row(r, thread_id); });
    }));
    std::vector<ThreadMessage> out;
    out.reserve(rows.size());
    // Copy key to position in `out`. The position stored for a new key is out.size(), the slot
    // that the push_back right after it fills.
    std::unordered_map<std::string, std::size_t> at;
    for (auto& row : rows) {
        auto [it, added] = at.try_emplace(std::move(row.copy_key), out.size());
        if (added) {
            out.push_back(std::move(row.message));
            continue;
        }
        ThreadMessage& m = out[it->second];
        // One unread copy makes the whole message unread, while one flagged copy is enough to flag
        // it.
        m.summary.seen = m.summary.seen && row.message.summary.seen;
        m.summary.flagged = m.summary.flagged || row.message.summary.flagged;
        // The first copy that has an offset decides; later ones do not replace it.
        if (!m.tz_offset) m.tz_offset = row.message.tz_offset;
        m.copies.push_back(std::move(row.message.copies.front()));
    }
    return out;
}

// Loads and folds the whole conversation before cutting the page, because positions are only known
// after copies are folded. With 10 messages, `before` found at index 6 and a count of 4, end is 6
// and start is 2: the page holds indexes 2 to 5 and `earlier` is 2.
Result<ThreadPage> db_list_thread_window(Db& db, std::string_view account_id, std::string_view thread_id,
                                         const std::optional<Copy>& before, std::uint32_t count) {
    VELTA_ASSIGN_OR_RETURN(auto all, db_list_thread_messages(db, account_id, thread_id));
    const std::size_t n = all.size();
    const std::size_t want = std::max<std::uint32_t>(count, 1);
    std::size_t end = n;
    if (before && n) {
        for (std::size_t j = 0; j < n; ++j) {
            const auto& cs = all[j].copies;
            // Any copy of a message matches, so the caller may name it by whichever folder it was
            // shown from. A match at index 0 gives an empty page.
            if (std::any_of(cs.begin(), cs.end(),
                            [&](const Copy& c) { return c.folder == before->folder && c.uid == before->uid; })) {
                end = j;
                break;
            }
        }
    }
    // The comparison comes first because these are unsigned: with end 2 and want 5 the subtraction
    // would wrap to a huge start.
    const std::size_t start = end > want ? end - want : 0;
    ThreadPage page;
    page.earlier = start;
    page.messages.assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(start)),
                         std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(end)));
    return page;
}

// Looks the message up by its cache id, then searches the account by one identifier: the
// Message-ID if it normalizes to something, else the Gmail id. The message itself is left out of
// the result.
Result<MessageCopies> db_find_message_copies(Db& db, std::string_view account_id, std::string_view folder,
                                             std::uint32_t uid) {
    const std::string id = fmt::format("{}:{}:{}", account_id, folder, uid);
    return db.with_connection([&](Connection& c) -> Result<MessageCopies> {
        struct Ids {
            std::optional<std::string> message_id, gm_msgid;
        };
        VELTA_ASSIGN_OR_RETURN(auto own, c.query_opt("SELECT message_id, gm_msgid FROM emails_cache WHERE id = ?1", {id},
                                                     [](const Row& r) -> Result<Ids> {
                                                         Ids ids;
                                                         VELTA_ASSIGN_OR_RETURN(ids.message_id, r.opt_text(0));
                                                         VELTA_ASSIGN_OR_RETURN(ids.gm_msgid, r.opt_text(1));
                                                         return ids;
                                                     }));
        MessageCopies out;
        // A message that is not cached gives an empty answer, not an error.
        if (!own) return out;
        std::string_view sql;
        // A view into `own`, which has to outlive the query below.
        std::string_view value;
        if (own->message_id && !normalize_message_id(*own->message_id).empty()) {
            sql = "SELECT folder, uid, gm_msgid FROM emails_cache WHERE account_id = ?1 AND message_id = ?2 AND kind IS NULL";
            value = *own->message_id;
        } else if (own->gm_msgid) {
            sql = "SELECT folder, uid, gm_msgid FROM emails_cache WHERE account_id = ?1 AND gm_msgid = ?2";
            value = *own->gm_msgid;
        } else {
            return out;
        }
        // Starts true only if the message has a Gmail id, and one copy with a missing or different
        // id turns it false for good. With no other copies it keeps its starting value.
        bool same = own->gm_msgid.has_value();
        VELTA_TRY(c.for_each_row(sql, {account_id, value}, [&](const Row& r) -> Result<> {
            VELTA_ASSIGN_OR_RETURN(std::string f, r.text(0));
            VELTA_ASSIGN_OR_RETURN(std::int64_t u, r.int64(1));
            VELTA_ASSIGN_OR_RETURN(auto gm, r.opt_text(2));
            if (f == folder && static_cast<std::uint32_t>(u) == uid) return ok();
            same = same && gm && gm == own->gm_msgid;
            out.copies.push_back(Copy{std::move(f), static_cast<std::uint32_t>(u), {}});
            return ok();
        }));
        // The order matters: `same` being true guarantees that gm_msgid holds a value before it is
        // dereferenced.
        out.shared_gm_msgid = same && !own->gm_msgid->empty();
        return out;
    });
}

// A missing setting and text that does not parse both give an empty map. The entries cached since
// are dropped from the returned map only; the stored setting is not rewritten.
Result<UncachedUnseen> db_get_uncached_unseen(Db& db, std::string_view account_id) {
    VELTA_ASSIGN_OR_RETURN(auto stored, db_get_setting(db, uncached_unseen_key(account_id)));
    if (!stored) return UncachedUnseen{};
    auto parsed = json::from_text<UncachedUnseen>(*stored);
    if (!parsed.ok()) return UncachedUnseen{};
    UncachedUnseen map = std::move(*parsed);
    for (auto it = map.begin(); it != map.end();) {
        auto& [folder, list] = *it;
        std::vector<std::uint32_t> uids;
        uids.reserve(list.size());
        for (const auto& u : list) uids.push_back(u.uid);
        // The connection is taken anew for each folder, not held over the whole loop.
        VELTA_ASSIGN_OR_RETURN(auto cached, db.with_connection([&](Connection& c) {
            return cached_uids(c, account_id, folder, uids);
        }));
        std::erase_if(list, [&](const Uncached& u) { return cached.contains(u.uid); });
        // A folder whose last entry was dropped is removed too; erase returns the next iterator,
        // so the loop must not advance by itself.
        it = list.empty() ? map.erase(it) : std::next(it);
    }
    return map;
}

// Replaces the account's whole map, so folders absent from `map` are forgotten.
Result<> db_set_uncached_unseen(Db& db, std::string_view account_id, const UncachedUnseen& map) {
    VELTA_TRY(db_set_setting(db, uncached_unseen_key(account_id), json::to_text(map)));
    return ok();
}

// Counts by how much unread messages exceed unread conversations. Cached unread mails in
// conversations A, A and B plus one uncached entry whose key leads to A make 4 entries with 2
// roots, so the folder gets 2.
Result<FolderCounts> db_unread_conversation_counts(Db& db, std::string_view account_id) {
    // Fetched before the connection is taken below, since this call takes the connection itself.
    VELTA_ASSIGN_OR_RETURN(auto uncached, db_get_uncached_unseen(db, account_id));
    return db.with_connection([&](Connection& c) -> Result<FolderCounts> {
        std::map<std::string, std::vector<std::string>> keys;
        // A mail not yet threaded gets a key from its uid, so within its folder it counts as a
        // conversation of its own.
        VELTA_TRY(c.for_each_row(
            "SELECT folder, COALESCE(thread_id, 'u:' || uid) FROM emails_cache WHERE account_id = ?1 AND seen = 0 AND "
            "kind IS NULL",
            {account_id}, [&](const Row& r) -> Result<> {
                VELTA_ASSIGN_OR_RETURN(std::string folder, r.text(0));
                VELTA_ASSIGN_OR_RETURN(std::string key, r.text(1));
                keys[std::move(folder)].push_back(std::move(key));
                return ok();
            }));
        VELTA_ASSIGN_OR_RETURN(Statement lookup,
                               c.prepare("SELECT DISTINCT e.thread_id FROM thread_names n CROSS JOIN emails_cache e ON "
                                         "e.id = n.cache_id\nWHERE n.h = ?1 AND e.account_id = ?2 AND e.thread_id IS "
                                         "NOT NULL"));
        VELTA_ASSIGN_OR_RETURN(auto scanned, ids_without_lookup_index(c, account_id, uncached));
        // The union of both sources, so a folder with only uncached unread mail is counted too.
        std::set<std::string> folders;
        for (const auto& [f, _] : keys) folders.insert(f);
        for (const auto& [f, _] : uncached) folders.insert(f);
        FolderCounts out;
        // Gives the conditional below a const vector to refer to, so neither branch copies a list.
        static const std::vector<std::string> kNone;
        for (const auto& folder : folders) {
            // One pair per visible uncached entry: its own keys, then the conversations they lead
            // to. Keys are kept even when no conversation was found, because two uncached entries
            // sharing a key belong together.
            std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> groups;
            if (auto u = uncached.find(folder); u != uncached.end()) {
                for (const auto& entry : u->second) {
                    if (entry.hidden) continue;
                    auto entry_keys = uncached_keys(folder, entry);
                    std::vector<std::string> ids;
                    for (const auto& k : entry_keys) {
                        const std::int64_t h = thread_name_hash(account_id, k);
                        if (!scanned) {
                            VELTA_TRY(collect_ids(lookup, h, account_id, ids));
                        } else if (auto f = scanned->find(h); f != scanned->end()) {
                            ids.insert(ids.end(), f->second.begin(), f->second.end());
                        }
                    }
                    groups.emplace_back(std::move(entry_keys), std::move(ids));
                }
            }
            auto k = keys.find(folder);
            const std::uint32_t extra = merged_entry_count(k == keys.end() ? kNone : k->second, groups);
            if (extra) out[folder] = extra;
        }
        return out;
    });
}

Result<FolderCounts> db_count_unseen_by_folder(Db& db, std::string_view account_id) {
    return db.with_connection([&](Connection& c) -> Result<FolderCounts> {
        VELTA_ASSIGN_OR_RETURN(
            Statement st, c.prepare("SELECT folder, COUNT(*) FROM emails_cache WHERE account_id = ?1 AND seen = 0 GROUP BY folder"));
        VELTA_TRY(st.bind({account_id}));
        FolderCounts out;
        for (;;) {
            VELTA_ASSIGN_OR_RETURN(bool has, st.step());
            if (!has) break;
            auto folder = st.row().text(0);
            auto n = st.row().int64(1);
            if (!folder.ok() || !n.ok()) continue;  // an unreadable row is skipped
            // A count that does not fit 32 bits is stored as 0, while the folder stays in the
            // result.
            out[std::move(*folder)] =
                *n >= 0 && *n <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(*n) : 0;
        }
        return out;
    });
}

// Counts the entries that db_unread_conversation_counts skips, after those cached since have been
// dropped.
Result<FolderCounts> db_count_hidden_uncached(Db& db, std::string_view account_id) {
    VELTA_ASSIGN_OR_RETURN(auto uncached, db_get_uncached_unseen(db, account_id));
    FolderCounts out;
    for (const auto& [folder, list] : uncached) {
        const auto n = static_cast<std::uint32_t>(std::count_if(list.begin(), list.end(), [](const Uncached& u) { return u.hidden; }));
        if (n) out[folder] = n;
    }
    return out;
}

}  // namespace velta::storage

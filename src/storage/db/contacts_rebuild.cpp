/*
 * Recomputes contacts from the cached mail. db_rebuild_contacts gathers the user's own addresses
 * and the open accounts, HistoryReader turns the cache into per-address rows for sent and received
 * mail, and HistoryContactWriter upserts them in chunks, sent rows before received ones. The
 * connection is given up between spans and between chunks; write marks tell the reader whether the
 * cache may have changed meanwhile, in which case it starts over in a single hold. The SQL relies
 * on the temporary tables c_sent, c_skip and c_open, which must be filled on the connection before
 * a history query runs.
 */
#include "storage/db/contacts_rebuild.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "json/parse.h"
#include "text/unicode_text.h"
#include "storage/db/accounts.h"
#include "storage/db/contacts.h"
#include "storage/db/deferred_transaction.h"
#include "storage/db/write_marks.h"

namespace velta::storage {

namespace {

// What the history says of one address. count means mails sent or received depending on the list
// the row is in; open and open_name come from the mails of open accounts alone.
struct HistoryRow {
    std::string email;
    std::optional<std::string> name;
    std::int64_t count = 0;
    std::optional<std::int64_t> last_at;
    bool open = false;
    std::optional<std::string> open_name;
};

Result<HistoryRow> history_row(const Row& r) {
    HistoryRow h;
    VELTA_ASSIGN_OR_RETURN(auto email, r.opt_text(0));
    h.email = email.value_or("");
    VELTA_ASSIGN_OR_RETURN(h.name, r.opt_text(1));
    VELTA_ASSIGN_OR_RETURN(h.count, r.int64(2));
    VELTA_ASSIGN_OR_RETURN(h.last_at, r.opt_int64(3));
    VELTA_ASSIGN_OR_RETURN(auto open, r.opt_int64(4));
    h.open = open.value_or(0) != 0;
    VELTA_ASSIGN_OR_RETURN(h.open_name, r.opt_text(5));
    return h;
}

// IN yields 0 or 1, so the max over a group is 1 as soon as one of its mails belongs to an open
// account.
#define VELTA_OPEN "max(e.account_id IN (SELECT account_id FROM c_open))"
#define VELTA_OPENCOND "e.account_id IN (SELECT account_id FROM c_open)"

// json_each makes one row per recipient, and '[]' stands in for a missing list so that it yields
// none. UNION ALL keeps To and Cc apart: an address found in both comes out as two rows, which
// db_rebuild_contacts adds up.
constexpr std::string_view kSentQuery =
    "SELECT lower(trim(json_extract(j.value, '$.addr'))) AS email, max(json_extract(j.value, '$.name')), count(*), "
    "max(e.received_at), " VELTA_OPEN ", max(CASE WHEN " VELTA_OPENCOND " THEN json_extract(j.value, '$.name') END) "
    "FROM emails_cache e JOIN c_sent s ON s.account_id = e.account_id AND s.folder = e.folder, "
    "json_each(coalesce(e.to_json, '[]') ) j GROUP BY 1 "
    "UNION ALL "
    "SELECT lower(trim(json_extract(j.value, '$.addr'))) AS email, max(json_extract(j.value, '$.name')), count(*), "
    "max(e.received_at), " VELTA_OPEN ", max(CASE WHEN " VELTA_OPENCOND " THEN json_extract(j.value, '$.name') END) "
    "FROM emails_cache e JOIN c_sent s ON s.account_id = e.account_id AND s.folder = e.folder, "
    "json_each(coalesce(e.cc_json, '[]')) j GROUP BY 1";

// Whatever lies in neither a sent nor a skipped folder counts as received, including mail in
// folders whose role is unknown.
constexpr std::string_view kReceivedQuery =
    "SELECT lower(trim(e.from_addr)), max(e.from_name), count(*), max(e.received_at), " VELTA_OPEN
    ", max(CASE WHEN " VELTA_OPENCOND " THEN e.from_name END) FROM emails_cache e WHERE e.from_addr IS NOT NULL "
    "AND NOT EXISTS (SELECT 1 FROM c_sent s WHERE s.account_id = e.account_id AND s.folder = e.folder) "
    "AND NOT EXISTS (SELECT 1 FROM c_skip s WHERE s.account_id = e.account_id AND s.folder = e.folder) GROUP BY 1";

// The same three selects over one span of rowids. The history is read span
// by span, each span in its own hold of the connection, and the spans'
// rows are folded here: counts add up, and the greatest name, time and open
// flag of the spans are those of the whole cache, so the result is that of
// the queries above.
#define VELTA_SENT_SPAN(list)                                                                                          \
    "SELECT lower(trim(json_extract(j.value, '$.addr'))) AS email, max(json_extract(j.value, '$.name')), count(*), "   \
    "max(e.received_at), " VELTA_OPEN ", max(CASE WHEN " VELTA_OPENCOND " THEN json_extract(j.value, '$.name') END) " \
    "FROM emails_cache e JOIN c_sent s ON s.account_id = e.account_id AND s.folder = e.folder, "                      \
    "json_each(coalesce(e." list ", '[]')) j WHERE e.rowid BETWEEN ?1 AND ?2 GROUP BY 1"

constexpr std::string_view kSentToSpan = VELTA_SENT_SPAN("to_json");
constexpr std::string_view kSentCcSpan = VELTA_SENT_SPAN("cc_json");
constexpr std::string_view kReceivedSpan =
    "SELECT lower(trim(e.from_addr)), max(e.from_name), count(*), max(e.received_at), " VELTA_OPEN
    ", max(CASE WHEN " VELTA_OPENCOND " THEN e.from_name END) FROM emails_cache e "
    "WHERE e.rowid BETWEEN ?1 AND ?2 AND e.from_addr IS NOT NULL "
    "AND NOT EXISTS (SELECT 1 FROM c_sent s WHERE s.account_id = e.account_id AND s.folder = e.folder) "
    "AND NOT EXISTS (SELECT 1 FROM c_skip s WHERE s.account_id = e.account_id AND s.folder = e.folder) GROUP BY 1";
// Counted in rowids, not mails: where rows were deleted, a span holds fewer than 2000.
constexpr std::int64_t kHistorySpan = 2000;

#undef VELTA_SENT_SPAN
#undef VELTA_OPEN
#undef VELTA_OPENCOND

using FolderRef = std::pair<std::string, std::string>;

constexpr std::size_t kRebuildChunk = 2000;

struct FolderRoles {
    std::vector<FolderRef> sent, skipped;
};

// An account whose folder list cannot be parsed adds no roles and does not fail the rebuild; its
// mail then counts as received. Entries without a text name and role are passed over one by one.
Result<FolderRoles> read_folder_roles(Connection& c) {
    FolderRoles roles;
    VELTA_TRY(c.for_each_row("SELECT account_id, json FROM folders_cache", {}, [&](const Row& r) -> Result<> {
        VELTA_ASSIGN_OR_RETURN(std::string account, r.text(0));
        VELTA_ASSIGN_OR_RETURN(std::string text, r.text(1));
        auto parsed = json::parse(text);
        if (!parsed.ok() || !parsed->is_array()) return ok();  // no folders known
        for (const auto& f : parsed->as_array()) {
            const json::Value* name = f.find("name");
            const json::Value* role = f.find("role");
            if (!name || !role || !name->is_string() || !role->is_string()) continue;
            const std::string& ro = role->as_string();
            if (ro == "sent") roles.sent.emplace_back(account, name->as_string());
            else if (ro == "spam" || ro == "trash" || ro == "drafts") roles.skipped.emplace_back(account, name->as_string());
        }
        return ok();
    }));
    return roles;
}

// sent can hold an address twice, once from To and once from Cc.
struct History {
    std::vector<HistoryRow> sent, received;
};

// One query's rows folded across spans, by address.
class SpanFold {
public:
    // False when a span row holds a value of another type than the history
    // reads (a name that is a number, say): the greatest value of such a
    // column follows SQLite's ordering of types, so the caller reads the
    // history again in one query instead.
    bool add(const Row& r) {
        // The types are checked on the raw statement before any value is fetched, since
        // sqlite3_column_text would turn a number into text and hide the mismatch. A refused row
        // leaves the fold untouched.
        sqlite3_stmt* st = r.raw();
        auto is = [&](int i, int type) { return sqlite3_column_type(st, i) == type; };
        auto text_or_null = [&](int i) { return is(i, SQLITE_NULL) || is(i, SQLITE_TEXT); };
        if (!text_or_null(0) || !text_or_null(1) || !is(2, SQLITE_INTEGER) ||
            !(is(3, SQLITE_NULL) || is(3, SQLITE_INTEGER)) || !(is(4, SQLITE_NULL) || is(4, SQLITE_INTEGER)) ||
            !text_or_null(5))
            return false;
        auto view = [&](int i) {
            return std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
        };
        for (int i : {0, 1, 5})
            if (is(i, SQLITE_TEXT) && !is_valid_utf8(view(i))) return false;  // the history read refuses it
        auto text = [&](int i) -> std::optional<std::string> {
            if (is(i, SQLITE_NULL)) return std::nullopt;
            return std::string(view(i));
        };
        // No address and an empty one are both left out later (not plausible).
        auto email = text(0).value_or("");
        auto [it, added] = rows_.try_emplace(std::move(email));
        HistoryRow& h = it->second;
        // The key was moved into the map, so the address is taken from there.
        if (added) h.email = it->first;
        // Compares bytes, as SQLite's max() does for text under its default collation; a missing
        // name loses to any other, as NULL does there.
        auto greatest = [](std::optional<std::string>& into, std::optional<std::string> v) {
            if (v && (!into || *v > *into)) into = std::move(v);
        };
        greatest(h.name, text(1));
        h.count += sqlite3_column_int64(st, 2);
        if (!is(3, SQLITE_NULL)) {
            const std::int64_t at = sqlite3_column_int64(st, 3);
            if (!h.last_at || at > *h.last_at) h.last_at = at;
        }
        h.open = h.open || (!is(4, SQLITE_NULL) && sqlite3_column_int64(st, 4) != 0);
        greatest(h.open_name, text(5));
        return true;
    }

    // Leaves the fold empty. The rows come out in no particular order.
    void move_into(std::vector<HistoryRow>& out) {
        out.reserve(out.size() + rows_.size());
        for (auto& [_, h] : rows_) out.push_back(std::move(h));
        rows_.clear();
    }

private:
    std::unordered_map<std::string, HistoryRow> rows_;
};

// Reads the history span by span, releasing the connection between spans.
// When anything was written in between, the spans read so far may no longer
// agree with each other, so the whole history is read again in one hold.
class HistoryReader {
public:
    // Both references are kept, so the ids must outlive the reader.
    HistoryReader(Db& db, const std::vector<std::string>& open_ids) : db_(db), open_ids_(open_ids) {}

    Result<History> read() {
        std::optional<History> done;
        // The mark is taken after start, in the same hold, so that filling the temporary tables
        // comes before it and later comparisons begin from there.
        VELTA_TRY(db_.with_connection([&](Connection& c) -> Result<> {
            VELTA_TRY(start(c));
            return mark(c);
        }));
        // With rowids 1 to 4500 the spans are 1-2000, 2001-4000 and 4001-4500. Once done is set by
        // a full read, the loop ends and the remaining spans are not read.
        for (std::int64_t lo = first_; !done && lo <= last_; lo += kHistorySpan) {
            db_.let_waiters_in();
            VELTA_TRY(db_.with_connection([&](Connection& c) -> Result<> {
                VELTA_ASSIGN_OR_RETURN(bool same, unchanged(c));
                if (!same) return all_at_once(c, done);
                // One transaction gives the three span queries the same state of the cache.
                VELTA_ASSIGN_OR_RETURN(bool folded, with_deferred_transaction(c, [&] {
                    return add_span(c, lo, std::min(last_, lo + kHistorySpan - 1));
                }));
                if (!folded) return all_at_once(c, done);
                return mark(c);
            }));
        }
        if (!done) {
            History h;
            // To goes before Cc because the merge in db_rebuild_contacts keeps the first name it
            // meets for an address.
            to_.move_into(h.sent);
            cc_.move_into(h.sent);
            received_.move_into(h.received);
            done = std::move(h);
        }
        return std::move(*done);
    }

private:
    // The folder roles and open accounts into the temporary tables, the
    // rowid range taken.
    Result<> start(Connection& c) {
        VELTA_ASSIGN_OR_RETURN(FolderRoles roles, read_folder_roles(c));
        return with_deferred_transaction(c, [&]() -> Result<> {
            // Temporary tables last as long as the connection, so a second start or a later
            // rebuild can find them filled. Without the deletes, old roles would remain and
            // repeated folders would double the counts of the join.
            VELTA_TRY(c.execute_batch("CREATE TEMP TABLE IF NOT EXISTS c_sent (account_id TEXT, folder TEXT);"
                                      "CREATE TEMP TABLE IF NOT EXISTS c_skip (account_id TEXT, folder TEXT);"
                                      "CREATE TEMP TABLE IF NOT EXISTS c_open (account_id TEXT);"
                                      "DELETE FROM c_sent; DELETE FROM c_skip; DELETE FROM c_open;"));
            for (const auto& id : open_ids_) VELTA_TRY(c.execute("INSERT INTO c_open VALUES (?1)", {id}));
            for (const auto& [a, f] : roles.sent) VELTA_TRY(c.execute("INSERT INTO c_sent VALUES (?1, ?2)", {a, f}));
            for (const auto& [a, f] : roles.skipped) VELTA_TRY(c.execute("INSERT INTO c_skip VALUES (?1, ?2)", {a, f}));
            // An empty cache gives the range 1 to 0, for which the loop in read does not run.
            return c.for_each_row("SELECT coalesce(min(rowid), 1), coalesce(max(rowid), 0) FROM emails_cache", {},
                                  [&](const Row& r) -> Result<> {
                                      VELTA_ASSIGN_OR_RETURN(first_, r.int64(0));
                                      VELTA_ASSIGN_OR_RETURN(last_, r.int64(1));
                                      return ok();
                                  });
        });
    }

    // False when a row did not fold (see SpanFold::add).
    Result<bool> add_span(Connection& c, std::int64_t lo, std::int64_t hi) {
        bool folded = true;
        for (auto [sql, into] : {std::pair{kSentToSpan, &to_}, std::pair{kSentCcSpan, &cc_},
                                 std::pair{kReceivedSpan, &received_}}) {
            VELTA_TRY(c.for_each_row(sql, {lo, hi}, [&](const Row& r) -> Result<> {
                // After the first refused row nothing more is added, though the queries run to
                // their end. The half-filled folds do no harm: the caller then reads everything at
                // once and returns that result instead.
                folded = folded && into->add(r);
                return ok();
            }));
        }
        return folded;
    }

    // The queries over the whole cache, in this one hold.
    Result<> all_at_once(Connection& c, std::optional<History>& done) {
        // Roles and open accounts are filled in again, since the folder list may be what changed.
        // start finishes its own transaction before the next one opens, and done is set after both
        // queries succeeded, so a failure leaves no partial history.
        VELTA_TRY(start(c));
        History h;
        VELTA_TRY(with_deferred_transaction(c, [&]() -> Result<> {
            VELTA_ASSIGN_OR_RETURN(h.sent, c.query_all(kSentQuery, {}, history_row));
            VELTA_ASSIGN_OR_RETURN(h.received, c.query_all(kReceivedQuery, {}, history_row));
            return ok();
        }));
        done = std::move(h);
        return ok();
    }

    Result<> mark(Connection& c) {
        VELTA_ASSIGN_OR_RETURN(marks_, write_marks(c));
        return ok();
    }

    Result<bool> unchanged(Connection& c) {
        VELTA_ASSIGN_OR_RETURN(WriteMarks now, write_marks(c));
        return now == marks_;
    }

    Db& db_;
    const std::vector<std::string>& open_ids_;
    std::int64_t first_ = 1, last_ = 0;
    WriteMarks marks_;
    // One fold per query, so that To and Cc stay separate rows as they do in kSentQuery.
    SpanFold to_, cc_, received_;
};

}  // namespace

bool is_noreply_address(std::string_view address) {
    std::string_view local = address.substr(0, address.find('@'));
    std::string s;
    for (char c : mail::ascii_lower(local))
        if (c != '-' && c != '.' && c != '_') s += c;
    static constexpr std::array<std::string_view, 10> kNames = {
        "noreply", "donotreply", "nepasrepondre", "mailerdaemon", "postmaster",
        "bounce",  "bounces",    "notification",  "notifications", "noreponse"};
    for (auto n : kNames) {
        if (s == n) return true;
        if (s.size() > n.size() && s.compare(0, n.size(), n) == 0 && s[n.size()] == '+') return true;
    }
    // These two also match as bare prefixes, which covers numbered senders such as noreply123 or
    // bounce-77. The other names need an exact match or a + after them.
    return s.starts_with("noreply") || s.starts_with("bounce");
}

namespace {

// The history upsert, prepared once per chunk of writes. The row is read
// first, so the upsert stores the search text the refresh would compute
// from the row it leaves (the history never changes a name already there,
// nor the book name), instead of rewriting the row a second time.
class HistoryContactWriter {
public:
    static Result<HistoryContactWriter> prepare(Connection& c) {
        HistoryContactWriter w;
        VELTA_ASSIGN_OR_RETURN(w.stored_, c.prepare("SELECT name, book_name FROM contacts WHERE email = ?1"));
        // A null ?3 or ?4 leaves that counter alone, so a sent row and a received row for one
        // address do not disturb each other. sent does not fall: a stored 7 against 5 from the
        // history stays 7. received takes the new figure: 7 becomes 5. Names already stored win.
        // Writing the same row again therefore changes nothing, which lets an interrupted rebuild
        // be repeated.
        VELTA_ASSIGN_OR_RETURN(
            w.upsert_,
            c.prepare("INSERT INTO contacts (email, name, sent, received, last_at, shareable, open_name, search) VALUES "
                      "(?1, ?2, coalesce(?3, 0), coalesce(?4, 0), ?5, CASE WHEN ?6 THEN 1 END, ?7, ?8) ON CONFLICT(email) "
                      "DO UPDATE SET name = coalesce(name, ?2), sent = CASE WHEN ?3 IS NULL THEN sent ELSE max(sent, ?3) "
                      "END, received = coalesce(?4, received), last_at = max(coalesce(last_at, 0), coalesce(?5, 0)), "
                      "shareable = CASE WHEN ?6 THEN 1 ELSE shareable END, open_name = coalesce(open_name, ?7), "
                      "search = ?8"));
        return w;
    }

    Result<> write(std::string_view address, const std::optional<std::string>& name, std::optional<std::int64_t> sent,
                   std::optional<std::int64_t> received, std::optional<std::int64_t> last_at, bool open,
                   const std::optional<std::string>& open_name) {
        const auto cleaned_open = clean_contact_name(open_name, address);
        const auto cleaned = clean_contact_name(name, address);
        // Follows the upsert's coalesce(name, ?2): the stored name if there is one, else the
        // cleaned new one. If the two rules differ, the search text no longer fits the row.
        std::optional<std::string> kept_name = cleaned, book_name;
        stored_.reset();
        VELTA_TRY(stored_.bind({address}));
        VELTA_ASSIGN_OR_RETURN(bool exists, stored_.step());
        if (exists) {
            const Row r = stored_.row();
            VELTA_ASSIGN_OR_RETURN(auto stored_name, r.opt_text(0));
            VELTA_ASSIGN_OR_RETURN(book_name, r.opt_text(1));
            if (stored_name) kept_name = std::move(stored_name);
        }
        // Ends the read before the same row is written.
        stored_.reset();
        const std::string search = contact_search_text(book_name, kept_name, address);
        VELTA_TRY(upsert_.execute({address, cleaned, sent, received, last_at, open, cleaned_open, search}));
        return ok();
    }

private:
    Statement stored_, upsert_;
};

}  // namespace

// For a single row: both statements are prepared on each call, so many rows are better written
// through one writer. The address is used as given, with no plausibility or no-reply test.
Result<> db_upsert_history_contact(Connection& c, std::string_view address, const std::optional<std::string>& name,
                                   std::optional<std::int64_t> sent, std::optional<std::int64_t> received,
                                   std::optional<std::int64_t> last_at, bool open,
                                   const std::optional<std::string>& open_name) {
    VELTA_ASSIGN_OR_RETURN(auto writer, HistoryContactWriter::prepare(c));
    return writer.write(address, name, sent, received, last_at, open, open_name);
}

Result<std::int64_t> db_rebuild_contacts(Db& db) {
    VELTA_ASSIGN_OR_RETURN(auto accounts, db_list_accounts(db));
    std::set<std::string> own;
    std::vector<std::string> open_ids;
    for (const auto& a : accounts) {
        own.insert(mail::unicode_lower(a.email));
        // Mail of Google accounts signed in through OAuth still feeds counts and names, but does
        // not make a contact shareable or supply its open_name.
        const bool google_oauth = a.auth_method == AuthMethod::Oauth && a.provider == "google";
        if (!google_oauth) open_ids.push_back(a.id);
    }
    // The history is read span by span and written in chunks, with the lock
    // released in between, so other work is not stalled for the whole
    // rebuild. Every write is idempotent: a rebuild cut short is completed by
    // the next one.
    VELTA_ASSIGN_OR_RETURN(History history, HistoryReader(db, open_ids).read());
    std::vector<HistoryRow>& sent_rows = history.sent;
    const std::vector<HistoryRow>& received_rows = history.received;

    // Joins the To and Cc rows of an address: 3 mails in To and 2 in Cc give a count of 5, with
    // the later time, the first name found, and open if either row is.
    std::map<std::string, HistoryRow> merged;
    for (auto& r : sent_rows) {
        auto [it, added] = merged.try_emplace(r.email);
        HistoryRow& m = it->second;
        if (added) m.email = r.email;
        m.count += r.count;
        if (r.last_at && (!m.last_at || *r.last_at > *m.last_at)) m.last_at = r.last_at;
        if (!m.name) m.name = r.name;
        m.open = m.open || r.open;
        if (!m.open_name) m.open_name = r.open_name;
    }
    // Sent history first: a name learnt from it wins over a sender's own.
    std::vector<std::pair<const HistoryRow*, bool>> writes;
    // The pointers lead into merged and history, so neither may change until the last chunk is
    // written. The flag marks a sent row. No-reply addresses are kept here, because the user wrote
    // to them.
    for (const auto& [email, m] : merged)
        if (is_plausible_address(email) && !own.count(email)) writes.emplace_back(&m, true);
    for (const auto& r : received_rows)
        if (is_plausible_address(r.email) && !own.count(r.email) && !is_noreply_address(r.email))
            writes.emplace_back(&r, false);
    // 4500 writes go out as 0-1999, 2000-3999 and 4000-4499, each in its own transaction. If one
    // fails, the chunks before it stay written.
    for (std::size_t start = 0; start < writes.size(); start += kRebuildChunk) {
        const std::size_t end = std::min(writes.size(), start + kRebuildChunk);
        db.let_waiters_in();
        VELTA_TRY(db.with_connection([&](Connection& c) {
            return with_deferred_transaction(c, [&]() -> Result<> {
                // Prepared anew for each chunk, as the connection is given up in between.
                VELTA_ASSIGN_OR_RETURN(auto writer, HistoryContactWriter::prepare(c));
                for (std::size_t i = start; i < end; ++i) {
                    const auto& [h, sent] = writes[i];
                    // The count goes into the sent or the received place; the empty other one
                    // tells the upsert to keep that counter.
                    if (sent)
                        VELTA_TRY(writer.write(h->email, h->name, h->count, std::nullopt, h->last_at, h->open, h->open_name));
                    else
                        VELTA_TRY(writer.write(h->email, h->name, std::nullopt, h->count, h->last_at, h->open, h->open_name));
                }
                return ok();
            });
        }));
    }
    db.let_waiters_in();
    return db.with_connection([&](Connection& c) -> Result<std::int64_t> {
        // With no account held back, contacts whose shareable was never set become shareable; a
        // stored 0 is left as it is. This also holds with no accounts at all, where both sizes are
        // 0.
        if (open_ids.size() == accounts.size())
            VELTA_TRY(c.execute("UPDATE contacts SET shareable = 1 WHERE shareable IS NULL"));
        // Counts the whole table, hidden contacts and those from books included, not the rows
        // written by this rebuild.
        return db_count_contacts(c);
    });
}

}  // namespace velta::storage

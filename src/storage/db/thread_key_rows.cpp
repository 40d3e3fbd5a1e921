/*
 * Brings the thread_names rows of a batch of mails in line with the wanted ones, writing only
 * where they differ. It reads the stored rows, compares them per mail, deletes the rows of changed
 * mails and then inserts their new rows. Statements work on groups of ids or rows. No transaction
 * is opened here, so the deletes and inserts take effect together only inside one held by the
 * caller.
 */
#include "storage/db/thread_key_rows.h"

#include <algorithm>
#include <unordered_map>

namespace velta::storage {

namespace {

// Rows and parameters per statement: well under SQLite's limit on
// parameters, large enough that the statement overhead no longer counts.
constexpr std::size_t kIdsPerStatement = 500;
// An inserted row binds three parameters, so a full group has 900.
constexpr std::size_t kRowsPerInsert = 300;

// Repeats one with commas between: "?" and 3 give "?,?,?". For n of 0 the result is empty.
std::string key_row_placeholders(std::string_view one, std::size_t n) {
    std::string out;
    out.reserve(n * (one.size() + 1));
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        out += one;
    }
    return out;
}

// One statement per group size, prepared on first use: a chunk needs the
// full size and at most one remainder.
class GroupStatements {
public:
    // Keeps views of the three texts, which must outlive the object; the callers here pass
    // literals.
    GroupStatements(Connection& c, std::string_view head, std::string_view one, std::string_view tail)
        : c_(c), head_(head), one_(one), tail_(tail) {}

    // The pointer stays valid while more sizes are added, since unordered_map does not move its
    // elements. For example, 1200 ids run as 500, 500 and 200 and prepare two statements.
    Result<Statement*> get(std::size_t n) {
        auto it = by_size_.find(n);
        if (it == by_size_.end()) {
            VELTA_ASSIGN_OR_RETURN(Statement st,
                                   c_.prepare(std::string(head_) + key_row_placeholders(one_, n) + std::string(tail_)));
            it = by_size_.emplace(n, std::move(st)).first;
        }
        return &it->second;
    }

private:
    Connection& c_;
    std::string_view head_, one_, tail_;
    std::unordered_map<std::size_t, Statement> by_size_;
};

// The stored rows by cache id. A value of another type than the index
// holds makes that mail's rows count as different.
struct StoredKeyRows {
    // A mail without stored rows has no entry here, which write_key_rows tells apart from one
    // whose rows have changed.
    std::unordered_map<std::string, KeyRows> rows;
    std::unordered_map<std::string, bool> unreadable;
};

Result<StoredKeyRows> read_stored(Connection& c, std::span<const MailKeyRows> mails) {
    StoredKeyRows out;
    GroupStatements select(c, "SELECT cache_id, h, at FROM thread_names WHERE cache_id IN (", "?", ")");
    std::vector<SqlParam> params;
    for (std::size_t start = 0; start < mails.size(); start += kIdsPerStatement) {
        const std::size_t n = std::min(kIdsPerStatement, mails.size() - start);
        params.clear();
        for (std::size_t i = start; i < start + n; ++i) params.emplace_back(*mails[i].cache_id);
        VELTA_ASSIGN_OR_RETURN(Statement * st, select.get(n));
        st->reset();
        VELTA_TRY(st->bind(params));
        for (;;) {
            VELTA_ASSIGN_OR_RETURN(bool has, st->step());
            if (!has) break;
            const Row r = st->row();
            VELTA_ASSIGN_OR_RETURN(std::string id, r.text(0));
            auto h = r.int64(1);
            auto at = r.opt_int64(2);
            if (!h.ok() || !at.ok()) {
                // The placeholder row gives the mail an entry in rows even if none of its rows can
                // be read, so that its stored rows get deleted and written anew.
                out.unreadable[id] = true;
                out.rows[id].emplace_back(0, std::nullopt);
                continue;
            }
            out.rows[id].emplace_back(*h, *at);
        }
        st->reset();
    }
    return out;
}

// SQLite refuses to bind to a statement that is still running, hence the reset first. One step
// completes these statements because they return no rows.
Result<> run_group(GroupStatements& statements, std::size_t n, const std::vector<SqlParam>& params) {
    VELTA_ASSIGN_OR_RETURN(Statement * st, statements.get(n));
    st->reset();
    VELTA_TRY(st->bind(params));
    VELTA_ASSIGN_OR_RETURN(bool has, st->step());
    st->reset();
    (void)has;
    return ok();
}

}  // namespace

Result<> write_key_rows(Connection& c, std::span<const MailKeyRows> mails) {
    VELTA_ASSIGN_OR_RETURN(StoredKeyRows stored, read_stored(c, mails));
    std::vector<const std::string*> removed;
    std::vector<const MailKeyRows*> written;
    KeyRows wanted;
    for (const MailKeyRows& m : mails) {
        auto it = stored.rows.find(*m.cache_id);
        // A mail with nothing stored skips the delete, and if it wants nothing either, it is left
        // out entirely.
        if (it != stored.rows.end()) {
            if (!stored.unreadable.count(*m.cache_id) && it->second.size() == m.rows->size()) {
                wanted = *m.rows;
                // Both sides are sorted because the select promises no order. The wanted rows are
                // sorted in a copy, so the caller's stay as they are.
                std::sort(wanted.begin(), wanted.end());
                std::sort(it->second.begin(), it->second.end());
                if (wanted == it->second) continue;
            }
            // All rows of the mail go, even if one differs. A mail that wants no rows any more
            // also lands here and later adds no inserts.
            removed.push_back(m.cache_id);
        } else if (m.rows->empty()) {
            continue;
        }
        written.push_back(&m);
    }

    std::vector<SqlParam> params;
    GroupStatements remove(c, "DELETE FROM thread_names WHERE cache_id IN (", "?", ")");
    for (std::size_t start = 0; start < removed.size(); start += kIdsPerStatement) {
        const std::size_t n = std::min(kIdsPerStatement, removed.size() - start);
        params.clear();
        for (std::size_t i = start; i < start + n; ++i) params.emplace_back(*removed[i]);
        VELTA_TRY(run_group(remove, n, params));
    }

    // In primary-key order, so that the inserts walk the index's pages
    // once instead of jumping between them.
    struct Insert {
        const std::string* cache_id;
        std::int64_t h;
        std::optional<std::int64_t> at;
    };
    // Holds pointers to the callers' cache ids, which must live until the last group has run.
    std::vector<Insert> inserts;
    for (const MailKeyRows* m : written) {
        const std::size_t first = inserts.size();
        for (const auto& [h, at] : *m->rows) inserts.push_back({m->cache_id, h, at});
        // Sorts only the rows just added, so mails keep the order in which they were passed.
        std::sort(inserts.begin() + static_cast<std::ptrdiff_t>(first), inserts.end(),
                  [](const Insert& a, const Insert& b) { return a.h < b.h; });
    }
    // Rows that conflict with an existing key are skipped instead of failing the whole group.
    GroupStatements insert(c, "INSERT OR IGNORE INTO thread_names (h, cache_id, at) VALUES ", "(?,?,?)", "");
    for (std::size_t start = 0; start < inserts.size(); start += kRowsPerInsert) {
        const std::size_t n = std::min(kRowsPerInsert, inserts.size() - start);
        params.clear();
        for (std::size_t i = start; i < start + n; ++i) {
            params.emplace_back(inserts[i].h);
            params.emplace_back(*inserts[i].cache_id);
            params.emplace_back(inserts[i].at);
        }
        VELTA_TRY(run_group(insert, n, params));
    }
    return ok();
}

}  // namespace velta::storage

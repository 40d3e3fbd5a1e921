/*
 * Groups mails into conversations by joining keys in a union-find. Each row brings its own key and
 * the keys it refers to, and rows that share one, directly or through other rows, land in the same
 * set. A second pass joins replies and forwards without a usable reference to an earlier mail of
 * the same base subject. The thread id is read off last, when the sets are final.
 */
#include "mail/threads.h"

#include <algorithm>

#include "core/message_id.h"
#include "mail/subject.h"
#include "mail/thread_subject.h"
#include "mail/unicode_text.h"

namespace velta::mail {

namespace {

class UnionFind {
public:
    std::size_t add() {
        parent_.push_back(parent_.size());
        return parent_.size() - 1;
    }
    std::size_t find(std::size_t x) {
        while (parent_[x] != x) {
            // Points x at its grandparent while walking up, which shortens the path for later
            // lookups without changing the set.
            parent_[x] = parent_[parent_[x]];
            x = parent_[x];
        }
        return x;
    }
    void unite(std::size_t own, std::size_t other) {
        const auto a = find(own), b = find(other);
        // Which root survives does not matter to callers: assign_thread_ids names a set by its
        // smallest key, not by its root.
        if (a != b) parent_[b] = a;
    }

private:
    std::vector<std::size_t> parent_;
};

bool has_reference(const ThreadRow& row) {
    if (row.in_reply_to && !normalize_message_id(*row.in_reply_to).empty()) return true;
    return std::any_of(row.references.begin(), row.references.end(),
                       [](const std::string& r) { return !normalize_message_id(r).empty(); });
}

}  // namespace

std::vector<std::string> thread_keys_of(const ThreadRow& row) {
    std::vector<std::string> keys;
    std::string own = row.message_id ? normalize_message_id(*row.message_id) : std::string();
    // Without a usable message id the row id stands in, so the row still has a key. The leading
    // zero byte sets it apart from ordinary ids and sorts it before them.
    if (own.empty()) own = std::string(1, '\0') + row.id;
    keys.push_back(std::move(own));
    auto add = [&](std::string k) {
        if (k.empty() || std::find(keys.begin(), keys.end(), k) != keys.end()) return;
        keys.push_back(std::move(k));
    };
    if (row.in_reply_to) add(normalize_message_id(*row.in_reply_to));
    for (const auto& r : row.references) add(normalize_message_id(r));
    if (row.gm_thrid) {
        std::string_view t = trim_unicode_space(*row.gm_thrid);
        // The length 4 counts the byte 1 and "gm:". The result is one more key, so rows with the
        // same value join even when their message ids never meet.
        if (!t.empty()) add(std::string("\x01gm:", 4) + std::string(t));
    }
    return keys;
}

std::optional<std::pair<std::string, bool>> thread_subject_key(const ThreadRow& row) {
    if (!row.subject) return std::nullopt;
    auto base = normalize_thread_subject(*row.subject);
    if (!base) return std::nullopt;
    // An orphan bears a reply or forward prefix but has no reference that survives normalising; a
    // malformed In-Reply-To counts as none.
    const bool orphan = !has_reference(row) && strip_subject_prefixes(*row.subject).kind != PrefixKind::None;
    return std::pair{std::move(*base), orphan};
}

std::unordered_map<std::string, std::string> assign_thread_ids(const std::vector<ThreadRow>& rows) {
    std::vector<SubjectKey> subjects;
    subjects.reserve(rows.size());
    for (const auto& r : rows) subjects.push_back(thread_subject_key(r));
    return assign_thread_ids(rows, subjects);
}

// subject_keys runs parallel to rows: entry i belongs to row i, so it must be at least as long.
std::unordered_map<std::string, std::string> assign_thread_ids(const std::vector<ThreadRow>& rows,
                                                               const std::vector<SubjectKey>& subject_keys) {
    std::unordered_map<std::string, std::size_t> index;
    std::vector<const std::string*> names;
    UnionFind uf;
    std::vector<std::size_t> own(rows.size());
    auto node = [&](const std::string& key) {
        auto [it, added] = index.try_emplace(key, 0);
        if (added) {
            it->second = uf.add();
            // Node numbers and positions in names grow together, so names[n] is the key of node n.
            // The pointers stay good because an unordered_map does not move its elements when it
            // rehashes.
            names.push_back(&it->first);
        }
        return it->second;
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto keys = thread_keys_of(rows[i]);
        own[i] = node(keys[0]);
        for (std::size_t k = 1; k < keys.size(); ++k) uf.unite(own[i], node(keys[k]));
    }

    struct Entry {
        const std::string* id;
        std::int64_t at;
        std::size_t row;
        bool orphan;
    };
    std::unordered_map<std::string, std::vector<Entry>> groups;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].received_at) continue;
        const auto& key = subject_keys[i];
        if (!key) continue;
        groups[key->first].push_back({&rows[i].id, *rows[i].received_at, i, key->second});
    }
    for (auto& [subject, entries] : groups) {
        // An equal subject alone joins nothing: two mails titled "Hello" without a prefix stay
        // apart unless their keys meet.
        if (std::none_of(entries.begin(), entries.end(), [](const Entry& e) { return e.orphan; })) continue;
        // Time order lets one forward pass find the latest earlier mail; the id breaks ties, so
        // the order of the rows does not decide.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.at != b.at) return a.at < b.at;
            return *a.id < *b.id;
        });
        std::optional<Entry> anchor;
        for (const Entry& e : entries) {
            if (!e.orphan) {
                // Orphans never become the anchor, so a chain of them cannot stretch the window.
                // With a window of W seconds and an anchor at 1000, an orphan at 1000 + W still
                // joins and one at 1001 + W does not. An orphan before the first anchor is left as
                // it is.
                anchor = e;
            } else if (anchor && e.at - kSubjectWindowSeconds <= anchor->at) {
                uf.unite(own[anchor->row], own[e.row]);
            }
        }
    }

    // The smallest key per set, bytes compared unsigned (std::string does).
    std::unordered_map<std::size_t, const std::string*> smallest;
    for (std::size_t n = 0; n < names.size(); ++n) {
        auto [it, added] = smallest.try_emplace(uf.find(n), names[n]);
        if (!added && *names[n] < *it->second) it->second = names[n];
    }
    std::unordered_map<std::string, std::string> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) out[rows[i].id] = *smallest[uf.find(own[i])];
    return out;
}

}  // namespace velta::mail

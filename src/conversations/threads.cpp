/*
 * Groups mails into conversations and names each group. Each row yields a list of keys; each
 * distinct key becomes a node in a union-find, and a row ties its own node to those of its other
 * keys, so mails that mention a common key meet even when no row owns it. A second pass uses
 * subject keys to attach replies without references to an earlier mail. Naming comes last, after
 * all unions, because it takes the smallest key per set and hashes it into the id.
 */
#include "conversations/threads.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "core/message_id.h"
#include "conversations/subject.h"
#include "conversations/thread_subject.h"
#include "text/unicode_text.h"

namespace velta::mail {

namespace {

class UnionFind {
public:
    std::size_t add() {
        parent_.push_back(parent_.size());
        return parent_.size() - 1;
    }
    std::size_t find(std::size_t x) {
        // Each step points a node at its grandparent, which shortens later walks: with 3 under 2,
        // 2 under 1 and 1 under 0, find(3) leaves 3 under 1 and returns 0.
        while (parent_[x] != x) {
            parent_[x] = parent_[parent_[x]];
            x = parent_[x];
        }
        return x;
    }
    void unite(std::size_t own, std::size_t other) {
        const auto a = find(own), b = find(other);
        if (a != b) parent_[b] = a;
    }

private:
    std::vector<std::size_t> parent_;
};

// A Gmail thread key does not count here, and neither does an id that normalises to nothing; a row
// with just those can still be an orphan.
bool has_reference(const ThreadRow& row) {
    if (row.in_reply_to && !normalize_message_id(*row.in_reply_to).empty()) return true;
    return std::any_of(row.references.begin(), row.references.end(),
                       [](const std::string& r) { return !normalize_message_id(r).empty(); });
}

// One context reused for a whole batch, the digest fetched once per
// process: a full pass names every mail of an account.
class KeyDigest {
public:
    KeyDigest() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {}

    // Initialising on each call resets the context, so one object can hash many keys in turn, but
    // not from two threads at once.
    std::string operator()(std::string_view key) {
        static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        const bool done = md && ctx_ && EVP_DigestInit_ex2(ctx_.get(), md, nullptr) == 1 &&
                          EVP_DigestUpdate(ctx_.get(), key.data(), key.size()) == 1 &&
                          EVP_DigestFinal_ex(ctx_.get(), d, &n) == 1 && n >= 8;
        if (!done) {
            // Only a broken crypto provider gets here; the one-shot call is the same digest.
            n = 0;
            if (EVP_Digest(key.data(), key.size(), d, &n, EVP_sha256(), nullptr) != 1 || n < 8) std::fill_n(d, 8, 0);
        }
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out(16, '0');
        for (int i = 0; i < 8; ++i) {
            out[2 * i] = kHex[d[i] >> 4];
            out[2 * i + 1] = kHex[d[i] & 0x0f];
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

}  // namespace

std::string thread_id_of_key(std::string_view key) { return KeyDigest{}(key); }

std::vector<std::string> thread_keys_of(const ThreadRow& row) {
    std::vector<std::string> keys;
    std::string own = row.message_id ? normalize_message_id(*row.message_id) : std::string();
    // A row needs its own key in first place, since assign_thread_ids reads keys[0] without a
    // check. The zero byte is built by count because a literal "\0" would be read as an empty C
    // string.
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
        if (!t.empty()) add(std::string("\x01gm:", 4) + std::string(t));
    }
    return keys;
}

std::optional<std::pair<std::string, bool>> thread_subject_key(const ThreadRow& row) {
    if (!row.subject) return std::nullopt;
    ThreadSubject s = thread_subject_of(*row.subject);
    if (!s.base) return std::nullopt;
    const bool orphan = s.kind != PrefixKind::None && !has_reference(row);
    return std::pair{std::move(*s.base), orphan};
}

std::vector<SubjectKey> thread_subject_keys(std::span<const ThreadRow> rows) {
    // The map's keys view the subjects inside rows, so rows must stay unchanged while it lives.
    std::unordered_map<std::string_view, ThreadSubject> normalised;
    std::vector<SubjectKey> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        if (!r.subject) {
            // An empty slot keeps out[i] matched to rows[i], which assign_thread_ids relies on.
            out.emplace_back();
            continue;
        }
        auto it = normalised.find(*r.subject);
        if (it == normalised.end()) it = normalised.emplace(*r.subject, thread_subject_of(*r.subject)).first;
        const ThreadSubject& s = it->second;
        if (!s.base) {
            out.emplace_back();
            continue;
        }
        // The base is copied since later rows with this subject need it too, and the orphan flag
        // is worked out per row because references differ.
        out.emplace_back(std::pair{*s.base, s.kind != PrefixKind::None && !has_reference(r)});
    }
    return out;
}

std::unordered_map<std::string, std::string> assign_thread_ids(const std::vector<ThreadRow>& rows) {
    return assign_thread_ids(rows, thread_subject_keys(rows));
}

std::unordered_map<std::string, std::string> assign_thread_ids(const std::vector<ThreadRow>& rows,
                                                               const std::vector<SubjectKey>& subject_keys) {
    std::vector<std::vector<std::string>> row_keys;
    row_keys.reserve(rows.size());
    for (const auto& r : rows) row_keys.push_back(thread_keys_of(r));
    return assign_thread_ids(rows, subject_keys, row_keys);
}

std::unordered_map<std::string, std::string> assign_thread_ids(const std::vector<ThreadRow>& rows,
                                                               const std::vector<SubjectKey>& subject_keys,
                                                               const std::vector<std::vector<std::string>>& row_keys) {
    // The maps are sized up front: growing them rehashed every key several
    // times over a full pass (a tenth of the grouping).
    std::unordered_map<std::string, std::size_t> index;
    index.reserve(rows.size() * 2);
    std::vector<const std::string*> names;
    names.reserve(rows.size() * 2);
    UnionFind uf;
    std::vector<std::size_t> own(rows.size());
    auto node = [&](const std::string& key) {
        auto [it, added] = index.try_emplace(key, 0);
        if (added) {
            it->second = uf.add();
            // names[n] is the key of node n, as both grow together. The pointers hold through a
            // rehash because unordered_map does not move its elements.
            names.push_back(&it->first);
        }
        return it->second;
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& keys = row_keys[i];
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
    groups.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Without a date or a subject key a row takes no part in subject joining, but it still
        // gets an id through its keys.
        if (!rows[i].received_at) continue;
        const auto& key = subject_keys[i];
        if (!key) continue;
        groups[key->first].push_back({&rows[i].id, *rows[i].received_at, i, key->second});
    }
    for (auto& [subject, entries] : groups) {
        if (std::none_of(entries.begin(), entries.end(), [](const Entry& e) { return e.orphan; })) continue;
        // Time order puts an anchor before the orphans it may take, and the id settles equal
        // times, so the order of the rows does not decide.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.at != b.at) return a.at < b.at;
            return *a.id < *b.id;
        });
        std::optional<Entry> anchor;
        // An orphan does not become the anchor, so the window does not slide along a run of
        // orphans. With an anchor at 1000000, an orphan at 1345600 joins and one at 1345601 does
        // not; one that comes before any anchor is not joined here.
        for (const Entry& e : entries) {
            if (!e.orphan) {
                anchor = e;
            } else if (anchor && e.at - kSubjectWindowSeconds <= anchor->at) {
                uf.unite(own[anchor->row], own[e.row]);
            }
        }
    }

    // The smallest key per set, bytes compared unsigned (std::string does).
    std::unordered_map<std::size_t, const std::string*> smallest;
    smallest.reserve(rows.size());
    // names also holds keys that were merely referenced, so an id can come from a mail that has no
    // row. Comparing keys and not roots makes the name independent of the order of the unions.
    for (std::size_t n = 0; n < names.size(); ++n) {
        auto [it, added] = smallest.try_emplace(uf.find(n), names[n]);
        if (!added && *names[n] < *it->second) it->second = names[n];
    }
    // One digest per conversation, not per row: its mails share the name.
    KeyDigest digest;
    std::unordered_map<std::size_t, std::string> named;
    named.reserve(rows.size());
    std::unordered_map<std::string, std::string> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::size_t root = uf.find(own[i]);
        auto [it, added] = named.try_emplace(root);
        // The lookup finds an entry each time, as the loop above covered the set of each row's own
        // node.
        if (added) it->second = digest(*smallest[root]);
        out[rows[i].id] = it->second;
    }
    return out;
}

}  // namespace velta::mail

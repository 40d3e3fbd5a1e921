/*
 * Compares stored conversation ids with fresh groupings of the same mails and collects counts and
 * pseudonymous samples. compute_thread_audit works in three steps: it judges each row's stored id,
 * then sorts the rows into conversations while counting the odd-looking mails, and last examines
 * each conversation for lone replies and merged starters. The groupings come from
 * assign_thread_ids, run on rows from which one kind of evidence may be withheld; what changes
 * without it shows what held the mails together.
 */
#include "conversations/thread_audit.h"

#include <openssl/sha.h>

#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/message_id.h"
#include "message/mail_kind.h"
#include "conversations/subject.h"
#include "conversations/threads.h"
#include "text/unicode_text.h"

namespace velta::mail {

namespace {

// Part of every hash input, so changing it changes all pseudonyms.
constexpr std::string_view kPseudonymTag = "corvane-audit";  // 13 bytes, fixed for every call
static_assert(kPseudonymTag.size() == 13);

// Which evidence a regrouping sees: all of it, all but the subject, or all but the Gmail thread
// id.
enum class Variant { Full, NoSubject, NoGmail };

ThreadRow threading_row(const AuditRow& r, Variant v) {
    ThreadRow t;
    t.id = r.id;
    t.message_id = r.message_id;
    t.in_reply_to = r.in_reply_to;
    t.references = r.thread_refs;
    if (v != Variant::NoGmail) t.gm_thrid = r.gm_thrid;
    if (v != Variant::NoSubject) t.subject = r.subject;
    t.received_at = r.received_at;
    t.thread_id = r.thread_id;
    return t;
}

std::vector<ThreadRow> threading_rows(const std::vector<AuditRow>& rows, const std::vector<std::size_t>& which,
                                      Variant v) {
    std::vector<ThreadRow> out;
    out.reserve(which.size());
    for (std::size_t i : which) out.push_back(threading_row(rows[i], v));
    return out;
}

using Links = std::unordered_map<std::string, std::unordered_set<std::string>>;
using Grouping = std::unordered_map<std::string, std::string>;

// Fresh -> stored ids met with it, or stored -> fresh.
Links link_thread_ids(const std::vector<AuditRow>& rows, const Grouping& fresh, bool fresh_to_stored) {
    Links out;
    for (const auto& r : rows) {
        // Rows without a stored id add nothing, so they cannot make a group look split.
        if (!r.thread_id) continue;
        auto it = fresh.find(r.id);
        if (it == fresh.end()) continue;
        if (fresh_to_stored)
            out[it->second].insert(*r.thread_id);
        else
            out[*r.thread_id].insert(it->second);
    }
    return out;
}

std::size_t set_size(const Links& links, const std::string& key) {
    auto it = links.find(key);
    return it == links.end() ? 0 : it->second.size();
}

PrefixKind prefix_kind(const std::optional<std::string>& subject) {
    return subject ? strip_subject_prefixes(*subject).kind : PrefixKind::None;
}

// A forward without parent references counts as a starter too.
bool is_starter(const AuditRow& r) {
    return !has_parent_reference(r) && prefix_kind(r.subject) != PrefixKind::Reply;
}

// Needs at least one starter, and every starter's id among the rows, because front() and at() rely
// on it.
bool starters_stay_together(const std::vector<ThreadRow>& rows, const std::vector<std::string>& starters) {
    const auto ids = assign_thread_ids(rows);
    const std::string& first = ids.at(starters.front());
    for (const auto& s : starters)
        if (ids.at(s) != first) return false;
    return true;
}

void add_audit_sample(AuditReport& report, const std::string& name, std::string_view account_id,
                      std::string_view copy_key) {
    auto& list = report.samples[name];
    // Only the samples are capped; the callers' counters go on. As repeats are dropped, the list
    // holds the first ten distinct pseudonyms.
    if (list.size() >= kAuditSampleLimit) return;
    std::string p = audit_pseudonym(account_id, copy_key);
    for (const auto& s : list)
        if (s == p) return;
    list.push_back(std::move(p));
}

// Tests only the start of the subject, so "Re: Read: Plan" does not match. No-break spaces become
// plain ones first, which lets "Lu :" match however its space was typed.
bool looks_like_receipt(std::string_view subject) {
    static constexpr std::string_view kOpenings[] = {
        "lu:", "lu :", "read:", "read :", "letto:", "gelesen:", "gelesen :", "leído:",
        "accusé de lecture", "read receipt", "return receipt", "lesebestätigung",
    };
    std::string s = unicode_lower(subject);
    std::string prepared;
    prepared.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 2, "\xC2\xA0") == 0) {
            prepared.push_back(' ');
            // Skips the rest of the sequence; the loop's own step takes the first byte.
            i += 1;
        } else if (s.compare(i, 3, "\xE2\x80\xAF") == 0) {
            prepared.push_back(' ');
            i += 2;
        } else {
            prepared.push_back(s[i]);
        }
    }
    for (auto o : kOpenings)
        if (prepared.starts_with(o)) return true;
    return false;
}

// Slots hold 0-1, 2, 3-5, 6-10, 11-50 and above 50 messages; a conversation of 7 lands in slot 3.
// The report's sizes therefore need six places.
std::size_t size_slot(std::size_t n) {
    if (n <= 1) return 0;
    if (n == 2) return 1;
    if (n <= 5) return 2;
    if (n <= 10) return 3;
    if (n <= 50) return 4;
    return 5;
}

}  // namespace

std::string audit_pseudonym(std::string_view account_id, std::string_view value) {
    std::string input;
    input.reserve(kPseudonymTag.size() + account_id.size() + 1 + value.size());
    // The zero byte separates the two parts: without it account "ab" with value "c" would hash
    // like "a" with "bc".
    input.append(kPseudonymTag).append(account_id).push_back('\0');
    input.append(value);
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), d);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Five bytes give ten characters, high half first: 0xA7 becomes "a7".
    for (int i = 0; i < 5; ++i) {
        out.push_back(kHex[d[i] >> 4]);
        out.push_back(kHex[d[i] & 0xF]);
    }
    return out;
}

bool has_parent_reference(const AuditRow& row) {
    // An id counts only if something is left after normalizing; otherwise the references are still
    // tried.
    if (row.in_reply_to && !normalize_message_id(*row.in_reply_to).empty()) return true;
    for (const auto& r : row.thread_refs)
        if (!normalize_message_id(r).empty()) return true;
    return false;
}

AuditReport compute_thread_audit(std::string_view account_id, const std::vector<AuditRow>& rows) {
    AuditReport report;
    report.copies = rows.size();

    std::vector<std::size_t> every(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) every[i] = i;
    const Grouping full = assign_thread_ids(threading_rows(rows, every, Variant::Full));
    // Withholds the subject but still passes the Gmail id, so these groups rest on headers and
    // Gmail together.
    const Grouping headers = assign_thread_ids(threading_rows(rows, every, Variant::NoSubject));
    // Fresh ids need not equal stored ones; only the grouping is compared. a and b list the stored
    // ids met in each fresh group, c the fresh groups met under each stored id.
    const Links a = link_thread_ids(rows, headers, true);
    const Links b = link_thread_ids(rows, full, true);
    Links c;
    for (const auto& r : rows)
        if (r.thread_id) c[*r.thread_id].insert(full.at(r.id));

    for (const auto& r : rows) {
        if (!r.thread_id) {
            ++report.unthreaded;
        } else if (set_size(a, headers.at(r.id)) >= 2) {
            ++report.stale;
            add_audit_sample(report, "stale", account_id, r.copy_key);
        } else if (set_size(b, full.at(r.id)) >= 2 || set_size(c, *r.thread_id) >= 2) {
            ++report.not_resplit;
        }
    }

    // Holds every row, including further copies and mails of a special kind, because these may be
    // the links that join a conversation; ordinary holds what is counted.
    std::unordered_map<std::string, std::vector<std::size_t>> all_rows;
    // The sorted order also fixes which conversations supply the capped samples.
    std::map<std::string, std::vector<std::size_t>> ordinary;  // byte order of conversation ids
    std::unordered_set<std::string> seen_keys;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const AuditRow& r = rows[i];
        // A row without a stored id gets a key of its own from its copy key; the leading zero byte
        // sets it apart from ordinary ids.
        const std::string conv = r.thread_id ? *r.thread_id : std::string(1, '\0') + r.copy_key;
        all_rows[conv].push_back(i);
        // Further copies of a mail stop here, so the first row with a copy key decides the mail's
        // conversation and kind.
        if (!seen_keys.insert(r.copy_key).second) continue;
        ++report.messages;
        if (r.kind) {
            ++report.kinds[*r.kind];
            continue;
        }
        ordinary[conv].push_back(i);
        if (r.subject && looks_like_receipt(*r.subject)) {
            ++report.receipt_like;
            add_audit_sample(report, "receiptLike", account_id, r.copy_key);
        }
        if (r.from_addr && is_mailer_daemon_address(*r.from_addr)) {
            ++report.daemon_unrecognized;
            add_audit_sample(report, "daemon", account_id, r.copy_key);
        }
        // Each forward falls into exactly one of the three cases, and an attached message takes
        // precedence over a cached body.
        if (r.subject && prefix_kind(r.subject) == PrefixKind::Forward) {
            ++report.forwards.subjects;
            if (r.has_attached_message)
                ++report.forwards.attached;
            else if (r.body_cached)
                ++report.forwards.to_check;
            else
                ++report.forwards.no_body;
        }
    }

    for (const auto& [conv, members] : ordinary) {
        const std::size_t n = members.size();
        ++report.conversations;
        ++report.sizes[size_slot(n)];
        report.largest = std::max<std::uint64_t>(report.largest, n);
        if (n == 1) {
            const AuditRow& r = rows[members.front()];
            // A lone forward with parent references is not reported; a lone reply without any is
            // counted as headerless.
            if (has_parent_reference(r)) {
                if (prefix_kind(r.subject) != PrefixKind::Forward) {
                    ++report.lone.parent_missing;
                    add_audit_sample(report, "loneParentMissing", account_id, r.copy_key);
                }
            } else if (prefix_kind(r.subject) == PrefixKind::Reply) {
                ++report.lone.headerless;
                add_audit_sample(report, "loneHeaderless", account_id, r.copy_key);
            }
            continue;
        }
        std::vector<std::string> starters;
        for (std::size_t i : members)
            if (is_starter(rows[i])) starters.push_back(rows[i].id);
        // One starter, or none, is no merge.
        if (starters.size() < 2) continue;
        ++report.merges.total;
        const auto& group = all_rows.at(conv);
        const std::string& sample_key = rows[members.front()].copy_key;
        // The stored group is regrouped by itself. If the starters part without the Gmail id, the
        // merge is put down to Gmail. Otherwise, if they hold without the subject, it goes to the
        // headers; what remains hangs on the subject. The order matters, since each merge is
        // counted once and the three counts add up to the total.
        if (!starters_stay_together(threading_rows(rows, group, Variant::NoGmail), starters)) {
            ++report.merges.by_gmail;
            add_audit_sample(report, "mergeGmail", account_id, sample_key);
        } else if (starters_stay_together(threading_rows(rows, group, Variant::NoSubject), starters)) {
            ++report.merges.by_headers;
            add_audit_sample(report, "mergeHeaders", account_id, sample_key);
        } else {
            ++report.merges.by_subject;
            add_audit_sample(report, "mergeSubject", account_id, sample_key);
        }
    }
    return report;
}

}  // namespace velta::mail

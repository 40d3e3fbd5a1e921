/*
 * Walks one conversation's messages once, dropping those that do not qualify, and gathers the
 * distinct senders and a pointer to the newest message, whose summary is copied out at the end.
 */
#include "conversations/thread_heads.h"

#include <algorithm>

#include "text/unicode_text.h"

namespace velta::mail {

namespace {

bool qualifies(const ThreadMessage& m, const std::vector<std::string>& excluded) {
    if (m.summary.kind) return false;
    // With no exclusions a message passes even without copies; with some, one copy outside the
    // excluded folders is enough, and a message without copies fails.
    if (excluded.empty()) return true;
    return std::any_of(m.copies.begin(), m.copies.end(), [&](const Copy& c) {
        return std::find(excluded.begin(), excluded.end(), c.folder) == excluded.end();
    });
}

bool blank(std::string_view s) { return trim_unicode_space(s).empty(); }

}  // namespace

std::optional<ThreadSummary> thread_head_senders(const std::vector<ThreadMessage>& messages,
                                                 const std::vector<std::string>& excluded_folders) {
    std::vector<Participant> people;
    const ThreadMessage* latest = nullptr;
    for (const ThreadMessage& m : messages) {
        if (!qualifies(m, excluded_folders)) continue;
        const EmailSummary& s = m.summary;
        std::optional<std::string> trimmed;
        if (s.from_addr) {
            std::string t(trim_unicode_space(*s.from_addr));
            if (!t.empty()) trimmed = std::move(t);
        }
        const std::optional<std::string> key = trimmed ? std::optional(unicode_lower(*trimmed)) : std::nullopt;
        // An address decides identity regardless of case and name, and the first spelling seen is
        // the one kept. Names are compared just between senders without an address.
        const bool known = std::any_of(people.begin(), people.end(), [&](const Participant& p) {
            if (key) return p.addr && unicode_lower(*p.addr) == *key;
            return !p.addr && p.name == s.from_name;
        });
        if (!known) {
            Participant p;
            if (s.from_name && !blank(*s.from_name)) p.name = s.from_name;
            p.addr = trimmed;
            people.push_back(std::move(p));
        }
        const auto& at = s.received_at;
        // Equal times go to the later message, and an undated one replaces just another undated
        // one: times 5, none, 5 leave the third as latest.
        if (!latest || (at && (!latest->summary.received_at || *latest->summary.received_at <= *at)) ||
            (!at && !latest->summary.received_at))
            latest = &m;
    }
    if (!latest) return std::nullopt;
    ThreadSummary out;
    out.participants = std::move(people);
    out.latest = latest->summary;
    out.latest.thread_size = 0;
    return out;
}

}  // namespace velta::mail

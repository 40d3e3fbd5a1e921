/*
 * Sorts newest first, keeps the first entry met for each target and sender, then sorts back to
 * oldest first. Both sorts are stable, so at equal times the earlier input wins.
 */
#include "conversations/reactions.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/message_id.h"
#include "text/unicode_text.h"

namespace velta::mail {

std::vector<ReactionEntry> reduce_reactions(std::vector<ReactionEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ReactionEntry& a, const ReactionEntry& b) { return a.at > b.at; });
    std::set<std::pair<std::string, std::string>> met;
    std::vector<ReactionEntry> kept;
    for (auto& e : entries) {
        // The pair is recorded before the emoji are looked at: an empty reaction at 9 thus hides a
        // thumbs-up at 5.
        if (!met.emplace(normalize_message_id(e.target), ascii_lower(e.from_addr)).second) continue;
        if (!e.emoji.empty()) kept.push_back(std::move(e));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const ReactionEntry& a, const ReactionEntry& b) { return a.at < b.at; });
    return kept;
}

}  // namespace velta::mail

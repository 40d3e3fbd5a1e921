/*
 * Drops the folders that cannot be selected, then picks one in two passes: the first takes the
 * server's mark, and names are judged only when no folder carries it.
 */
#include "mail/drafts/drafts_folder.h"

#include "mail/imap/folder_roles.h"

namespace velta::mail {

std::vector<DraftsCandidate> drafts_folder_candidates(const std::vector<imap::ListEntry>& listed) {
    std::vector<DraftsCandidate> out;
    for (const auto& e : listed) {
        if (e.has_attribute("\\Noselect")) continue;
        out.push_back({e.name, e.has_attribute("\\Drafts")});
    }
    return out;
}

std::optional<std::string> find_drafts_folder(const std::vector<DraftsCandidate>& candidates) {
    for (const auto& c : candidates)
        if (c.marked) return c.name;
    const DraftsCandidate* best = nullptr;
    for (const auto& c : candidates) {
        if (imap::folder_role_from_name(c.name) != FolderRole::Drafts) continue;
        // Strictly shorter wins, so of two matching names of equal length the one listed first
        // stays.
        if (!best || c.name.size() < best->name.size()) best = &c;
    }
    if (!best) return std::nullopt;
    return best->name;
}

}  // namespace velta::mail

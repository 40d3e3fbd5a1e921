/*
 * Filters the folders by role and by unread surplus, sorts pointers to them so no folder is
 * copied, then takes the leading names up to the cap.
 */
#include "storage/unseen_scan.h"

#include <algorithm>

namespace velta::storage {

std::vector<std::string> folders_to_scan_for_unseen(const std::vector<Folder>& folders,
                                                    const std::map<std::string, std::uint32_t>& cached_unseen) {
    std::vector<const Folder*> kept;
    for (const auto& f : folders) {
        if (!f.selectable) continue;
        if (f.role != FolderRole::Inbox && f.role != FolderRole::Archive && f.role != FolderRole::Other) continue;
        auto it = cached_unseen.find(f.name);
        const std::uint32_t cached = it == cached_unseen.end() ? 0 : it->second;
        // Compared before any subtraction, so unsigned counts cannot wrap: 5 unread against 3
        // cached is kept, 3 against 5 is not.
        if (f.unread > cached) kept.push_back(&f);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Folder* a, const Folder* b) { return a->unread > b->unread; });
    std::vector<std::string> out;
    for (const auto* f : kept) {
        if (out.size() == kMaxUnseenScanFolders) break;
        out.push_back(f->name);
    }
    return out;
}

}  // namespace velta::storage

#include "storage/unseen_scan.h"

#include <algorithm>

namespace velta::storage {

std::vector<std::string> folders_to_scan_for_unseen(const std::vector<UnseenScanFolder>& folders,
                                                    const std::map<std::string, std::uint32_t>& cached_unseen) {
    std::vector<const UnseenScanFolder*> kept;
    for (const auto& f : folders) {
        if (!f.selectable) continue;
        if (f.role != "inbox" && f.role != "archive" && f.role != "other") continue;
        auto it = cached_unseen.find(f.name);
        const std::uint32_t cached = it == cached_unseen.end() ? 0 : it->second;
        if (f.unread > cached) kept.push_back(&f);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const UnseenScanFolder* a, const UnseenScanFolder* b) { return a->unread > b->unread; });
    std::vector<std::string> out;
    for (const auto* f : kept) {
        if (out.size() == kMaxUnseenScanFolders) break;
        out.push_back(f->name);
    }
    return out;
}

}  // namespace velta::storage

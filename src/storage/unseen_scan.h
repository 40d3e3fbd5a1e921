#pragma once
// The folders in which unread mail may be missing from the cache: the
// server counts more unread messages than the cache holds.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velta::storage {

// What the scan reads of one listed folder; `role` is the folder role as
// it travels ("inbox", "sent", "drafts", "trash", "spam", "archive", "other").
struct UnseenScanFolder {
    std::string name;
    std::uint32_t unread = 0;  // the server's count
    std::string role;
    bool selectable = true;
};

inline constexpr std::size_t kMaxUnseenScanFolders = 8;

// Selectable inbox, archive and other folders whose server count exceeds the
// cached count (absent: 0), most unread first (stable), at most eight names.
std::vector<std::string> folders_to_scan_for_unseen(const std::vector<UnseenScanFolder>& folders,
                                                    const std::map<std::string, std::uint32_t>& cached_unseen);

}  // namespace velta::storage

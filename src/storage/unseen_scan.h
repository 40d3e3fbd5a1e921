#pragma once
// The folders in which unread mail may be missing from the cache: the
// server counts more unread messages than the cache holds.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "records/folder.h"

namespace velta::storage {

inline constexpr std::size_t kMaxUnseenScanFolders = 8;

// Selectable inbox, archive and other folders whose server count exceeds the
// cached count (absent: 0), most unread first (stable), at most eight names.
std::vector<std::string> folders_to_scan_for_unseen(const std::vector<Folder>& folders,
                                                    const std::map<std::string, std::uint32_t>& cached_unseen);

}  // namespace velta::storage

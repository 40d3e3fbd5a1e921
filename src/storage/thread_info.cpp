/*
 * Collects the UIDs of the listed messages, asks the cache for all their conversations in one call
 * and copies each answer back by UID.
 */
#include "storage/thread_info.h"

#include "storage/db/threads.h"

namespace velta::storage {

void fill_thread_info(Db& db, std::string_view account_id, std::string_view folder,
                      std::vector<EmailSummary>& summaries) {
    if (summaries.empty()) return;
    std::vector<std::uint32_t> uids;
    uids.reserve(summaries.size());
    for (const auto& s : summaries) uids.push_back(s.uid);
    auto sizes = db_thread_sizes(db, account_id, folder, uids);
    if (!sizes.ok()) return;
    for (auto& s : summaries) {
        auto it = sizes->find(s.uid);
        // A UID without a cached conversation keeps the values its summary came with.
        if (it == sizes->end()) continue;
        s.thread_id = it->second.first;
        s.thread_size = it->second.second;
    }
}

}  // namespace velta::storage

#include "mail/offline/offline_downloads.h"

namespace velta::mail {

OfflineDownloads::CancelFlag OfflineDownloads::begin(const std::string& account_id) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = running_.try_emplace(account_id, nullptr);
    if (!inserted) return nullptr;
    it->second = std::make_shared<std::atomic<bool>>(false);
    return it->second;
}

void OfflineDownloads::end(const std::string& account_id) {
    std::lock_guard lock(mu_);
    running_.erase(account_id);
}

bool OfflineDownloads::is_running(std::string_view account_id) const {
    std::lock_guard lock(mu_);
    return running_.find(account_id) != running_.end();
}

bool OfflineDownloads::cancel(std::string_view account_id) {
    std::lock_guard lock(mu_);
    auto it = running_.find(account_id);
    if (it == running_.end()) return false;
    it->second->store(true, std::memory_order_release);
    return true;
}

OfflineDownloads& offline_downloads() {
    static OfflineDownloads downloads;
    return downloads;
}

}  // namespace velta::mail

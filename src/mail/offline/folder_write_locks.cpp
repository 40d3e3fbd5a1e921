#include "mail/offline/folder_write_locks.h"

namespace velta::mail {

Task<AsyncMutex::Guard> FolderWriteLocks::lock(std::string_view account_id, std::string_view folder) {
    AsyncMutex* m = nullptr;
    {
        std::lock_guard lock(mu_);
        auto& slot = locks_[{std::string(account_id), std::string(folder)}];
        if (!slot) slot = std::make_unique<AsyncMutex>();
        m = slot.get();
    }
    auto locking = m->lock();
    co_return co_await std::move(locking);
}

Task<AsyncMutex::Guard> lock_folder_writes(const std::shared_ptr<FolderWriteLocks>& locks, std::string account_id,
                                           std::string folder) {
    if (!locks) co_return AsyncMutex::Guard{};
    auto locking = locks->lock(account_id, folder);
    co_return co_await std::move(locking);
}

}  // namespace velta::mail

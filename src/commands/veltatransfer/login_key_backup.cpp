#include "commands/veltatransfer/login_key_backup.h"

#include "app/app_handle.h"

namespace velta::commands {

Task<DirectoryLoginOutcome> login_key_backup_step(app::AppHandle&, DirectoryCall, SecretText) {
    co_return DirectoryLoginOutcome{};
}

Task<std::optional<std::string>> password_change_backup(app::AppHandle&, const DirectoryCall&, const SecretText&) {
    co_return std::nullopt;
}

void after_directory_login(app::AppHandle&, std::shared_ptr<storage::Db>) {}

Task<Result<std::vector<Plain>>> export_sync_items(app::AppHandle&, std::shared_ptr<storage::Db>) {
    co_return std::vector<Plain>{};
}

}  // namespace velta::commands

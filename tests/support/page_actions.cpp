#include "support/page_actions.h"

#include <filesystem>

#include "core/credential_store.h"
#include "platform/secret_service_store.h"
#include "storage/db/settings.h"
#include "storage/open.h"
#include "support/corvane_window.h"

namespace corvane_test {

void seed_api_base_url(const CorvaneWindow& window, const std::string& base_url) {
    velta::platform::SecretServiceStore keyring;
    auto key = velta::get_or_create_database_key(keyring);
    if (!key.ok()) return;
    std::filesystem::create_directories(window.database_path().parent_path());
    velta::storage::DbOpenOptions options;
    options.key = *key;
    options.vec_extension = CORVANE_VEC0_SO;
    auto db = velta::storage::db_open(window.database_path(), options);
    if (db.ok()) (void)velta::storage::db_set_setting(**db, "api_base_url", base_url);
}

}  // namespace corvane_test

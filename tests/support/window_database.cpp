/*
 * Puts in place what the window program reads at its start: a database filled by the test, and
 * account passwords in the Secret Service. Both functions return an empty text on success and the
 * reason otherwise.
 */
#include "support/window_database.h"

#include <filesystem>

#include "core/credential_store.h"
#include "platform/secret_service_store.h"
#include "storage/open.h"
#include "support/corvane_window.h"

namespace corvane_test {

std::string seed_window_database(const CorvaneWindow& window, const std::function<void(velta::storage::Db&)>& fill) {
    velta::platform::SecretServiceStore keyring;
    auto key = velta::get_or_create_database_key(keyring);
    if (!key.ok()) return "no database key: " + key.error().text();
    // The directory may not exist before the program's first start; one already there is no error.
    std::filesystem::create_directories(window.database_path().parent_path());
    velta::storage::DbOpenOptions options;
    options.key = *key;
    options.vec_extension = CORVANE_VEC0_SO;
    auto db = velta::storage::db_open(window.database_path(), options);
    if (!db.ok()) return "database not opened: " + db.error().text();
    // `fill` returns nothing, so a caller whose seeding can fail has to carry its error out
    // itself.
    fill(**db);
    return {};
}

std::string store_window_password(const std::string& account_id, const std::string& password) {
    velta::platform::SecretServiceStore keyring;
    if (auto r = keyring.set(velta::kCredentialService, account_id, password); !r.ok()) return r.error().text();
    return {};
}

}  // namespace corvane_test

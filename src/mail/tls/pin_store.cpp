/*
 * Builds the pin keys and implements both stores behind PinStore. The in-memory one answers under
 * its mutex; the settings one packs each access into a job for the blocking pool and awaits it. A
 * key without a pin is a successful, empty answer in both, apart from an error.
 */
#include "mail/tls/pin_store.h"

#include <fmt/format.h>

#include "core/runtime.h"
#include "storage/blocking_job.h"
#include "storage/db/settings.h"

namespace velta::tls {

// Loading and saving must build the key alike, or a pin is not found again: account "a1" at
// mail.example.org, 993 gives "tls_pin:a1:mail.example.org:993".
std::string pin_key(std::string_view account_id, std::string_view host, std::uint16_t port) {
    return fmt::format("tls_pin:{}:{}:{}", account_id, host, port);
}

Task<Result<std::optional<std::string>>> MemoryPinStore::load(std::string key) {
    std::lock_guard lock(mu_);
    auto it = pins_.find(key);
    if (it == pins_.end()) co_return std::optional<std::string>();
    co_return std::optional<std::string>(it->second);
}

Task<Result<>> MemoryPinStore::save(std::string key, std::string fingerprint) {
    std::lock_guard lock(mu_);
    pins_[key] = std::move(fingerprint);
    co_return ok();
}

std::map<std::string, std::string> MemoryPinStore::entries() const {
    std::lock_guard lock(mu_);
    return pins_;
}

Task<Result<std::optional<std::string>>> SettingsPinStore::load(std::string key) {
    Runtime* rt = Runtime::current();
    if (!rt) co_return AppError::message("pin store used outside the runtime");
    // The job owns its key and a share of the database, so it does not depend on the store living
    // until it runs.
    auto job = [db = db_, key = std::move(key)]() -> Result<std::optional<std::string>> {
        VELTA_ASSIGN_OR_RETURN(auto value, storage::db_get_setting(*db, key));
        if (value && value->empty()) value.reset();  // cleared
        return value;
    };
    co_return co_await storage::run_blocking_job(rt->blocking_executor(), std::move(job));
}

Task<Result<>> SettingsPinStore::save(std::string key, std::string fingerprint) {
    Runtime* rt = Runtime::current();
    if (!rt) co_return AppError::message("pin store used outside the runtime");
    auto job = [db = db_, key = std::move(key), fp = std::move(fingerprint)]() -> Result<> {
        VELTA_TRY(storage::db_set_setting(*db, key, fp));
        return ok();
    };
    co_return co_await storage::run_blocking_job(rt->blocking_executor(), std::move(job));
}

}  // namespace velta::tls

/*
 * Links the process-wide interface language to its stored setting: loading switches only on a code
 * that parses, while applying switches first and then saves through the start-up gate and a
 * blocking job.
 */
#include "app/ui_language_setting.h"

#include "app/startup_state.h"
#include "core/ui_language.h"
#include "storage/db/settings.h"

namespace velta::app {

void load_ui_language(storage::Db& db) {
    auto stored = storage::db_get_setting(db, kUiLanguageSetting);
    if (!stored.ok() || !stored->has_value()) return;
    if (auto lang = parse_ui_language(**stored)) set_ui_language(*lang);
}

Task<Result<>> apply_ui_language(const StartupState& startup, BlockingExecutor blocking, std::string code) {
    auto lang = parse_ui_language(code);
    if (!lang) co_return AppError::invalid("langue inconnue : " + code);
    // Done before the wait, so the language takes effect even while the database is still opening
    // or when start-up failed.
    set_ui_language(*lang);
    auto db = co_await startup.wait_for_database_async();
    if (!db.ok()) co_return std::move(db).error();
    // The job captures this shared pointer, which keeps the database alive until the write ends.
    std::shared_ptr<storage::Db> handle = std::move(db).value();
    const std::string canonical(ui_language_code(*lang));
    // A named job: a lambda temporary inside co_await is destroyed twice by this compiler.
    auto job = [handle, canonical]() -> Result<> {
        auto stored = storage::db_set_setting(*handle, kUiLanguageSetting, canonical);
        if (!stored.ok()) return std::move(stored).error();
        return ok();
    };
    Result<> stored = co_await run_blocking(blocking, std::move(job));
    co_return stored;
}

}  // namespace velta::app

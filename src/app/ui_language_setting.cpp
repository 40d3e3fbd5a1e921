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
    set_ui_language(*lang);
    auto db = co_await startup.wait_for_database_async();
    if (!db.ok()) co_return std::move(db).error();
    std::shared_ptr<storage::Db> handle = std::move(db).value();
    const std::string canonical(ui_language_code(*lang));
    co_return co_await run_blocking(blocking, [handle, canonical]() -> Result<> {
        auto stored = storage::db_set_setting(*handle, kUiLanguageSetting, canonical);
        if (!stored.ok()) return std::move(stored).error();
        return ok();
    });
}

}  // namespace velta::app

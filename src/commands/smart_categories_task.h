#pragma once
// The smart categories without the user: every 20 s the synced decisions
// are put onto cached mail, and, with learned categories wanted and the
// model present, a batch of mail gets its vectors and the model retrains
// when something is new. Never ends; no failure stops it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/startup_state.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "search/smart_runs.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

inline constexpr std::chrono::seconds kSmartCategoriesPause{20};

struct SmartTaskEnv {
    explicit SmartTaskEnv(BlockingExecutor pool) : blocking(std::move(pool)) {}

    std::shared_ptr<app::StartupState> startup;
    BlockingExecutor blocking;
    Clock* clock = nullptr;
    search::SmartRunEnv runs;
    std::function<void(std::string_view event, std::string payload_json)> emit;
};

Task<void> smart_categories_task(SmartTaskEnv env);
// Started once by the start-up continuation, detached.
void start_smart_categories_task(app::AppHandle& app);

}  // namespace velta::commands

#pragma once
// What every directory command does first: waits on the start-up gate, then
// loads the directory configuration afresh on the blocking pool, and builds
// the call context from the application's HTTP environment and clock.

#include <memory>
#include <optional>

#include "core/async.h"
#include "core/result.h"
#include "storage/db.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/directory/directory_http.h"

namespace velta::app {
class AppHandle;
class AppState;
}  // namespace velta::app

namespace velta::platform {
struct Invocation;
}

namespace velta::commands {

struct DirectoryCall {
    std::shared_ptr<storage::Db> db;
    veltatransfer::DirectoryContext ctx;
    veltatransfer::DirectoryConfig config;
};

Task<Result<DirectoryCall>> open_directory_call(app::AppHandle& app, app::AppState& state);

// The opened call, or nullopt once the invocation has been answered with why
// it could not be opened.
Task<std::optional<DirectoryCall>> open_directory_or_answer(app::AppHandle& app, app::AppState& state,
                                                            platform::Invocation& call);

}  // namespace velta::commands

#pragma once
// What every directory command does first: waits on the start-up gate, then
// loads the directory configuration afresh on the blocking pool, and builds
// the call context from the application's HTTP environment and clock.

#include <memory>

#include "core/async.h"
#include "core/result.h"
#include "storage/db.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/directory/directory_http.h"

namespace velta::app {
class AppHandle;
class AppState;
}  // namespace velta::app

namespace velta::commands {

struct DirectoryCall {
    std::shared_ptr<storage::Db> db;
    veltatransfer::DirectoryContext ctx;
    veltatransfer::DirectoryConfig config;
};

Task<Result<DirectoryCall>> open_directory_call(app::AppHandle& app, app::AppState& state);

}  // namespace velta::commands

#pragma once
// What every directory command does first: waits on the start-up gate, then
// loads the directory configuration afresh on the blocking pool, and builds
// the call context from the application's HTTP environment and clock.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A command's own arguments, read before anything waits: the text ones by
// name in this order, then `then` for its other arguments and early checks
// (it answers the call and gives false at the first that fails).
struct DirectoryArgs {
    std::vector<std::string_view> texts;
    std::function<bool()> then;
};

struct DirectoryCommand {
    app::AppState* state = nullptr;
    std::vector<std::string> texts;  // as named in DirectoryArgs::texts
    DirectoryCall dir;
};

// What every directory and device-link command starts with, its early errors
// answered in this order: no application state, then its arguments, then the
// directory call (the gate, the configuration, the HTTP environment).
// Nullopt once the invocation has been answered.
Task<std::optional<DirectoryCommand>> open_directory_command(app::AppHandle& app, platform::Invocation& call,
                                                             DirectoryArgs args = {});

}  // namespace velta::commands

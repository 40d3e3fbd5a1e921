#pragma once
// The command table: every command the front end can reach, by exact name.
// A later feature adds its command with one line in command_table.cpp:
//
//   async_command("get_accounts", &accounts::get_accounts),
//
// A synchronous handler runs on the thread that delivers the call and
// answers before it returns (work that needs the database it hands to the
// runtime); an asynchronous body runs as its own task on the runtime.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

enum class CommandKind : std::uint8_t { Sync, Async };

using SyncHandler = void (*)(app::AppHandle& app, platform::Invocation& call);
// The invocation lives in the command's task until the body has answered.
using AsyncBody = Task<void> (*)(app::AppHandle& app, platform::Invocation& call);

struct CommandEntry {
    std::string_view name;
    CommandKind kind = CommandKind::Sync;
    SyncHandler sync = nullptr;
    AsyncBody async = nullptr;
};

constexpr CommandEntry sync_command(std::string_view name, SyncHandler handler) {
    return {name, CommandKind::Sync, handler, nullptr};
}
constexpr CommandEntry async_command(std::string_view name, AsyncBody body) {
    return {name, CommandKind::Async, nullptr, body};
}

inline constexpr std::size_t kMinCommandName = 7;
inline constexpr std::size_t kMaxCommandName = 31;

std::span<const CommandEntry> command_table();
// Exact, case-sensitive selection; nullptr for an unknown name. Allocates nothing.
const CommandEntry* find_command(std::string_view name);

}  // namespace velta::commands

#pragma once
// The thread that opens the database while the window comes up: the key from
// the credential store, the open with its retries while another process
// holds the file, the status the front end follows, the saved choices, the
// hand-over to the start-up gate, the embedding indexer, the full-text
// catch-up, then the start-up continuation.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/startup_state.h"
#include "core/result.h"
#include "storage/db.h"
#include "storage/db/search_index.h"
#include "storage/open.h"

namespace velta::app {

inline constexpr std::string_view kDbOpenThreadName = "velta-ouverture-base";

struct DbOpenSteps {
    // The database key (64 hexadecimal digits) from the credential store.
    std::function<Result<std::string>()> read_key;
    std::function<Result<std::shared_ptr<storage::Db>>(const std::filesystem::path&, const storage::DbOpenOptions&)>
        open = storage::db_open;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Applied before the gate lets commands through: the saved UI language
    // and the like, so the first answers already use them.
    std::function<void(storage::Db&)> before_gate;
    // Once the gate is open: starts the embedding indexer, whose wake-up
    // handle the Db then holds, so the catch-up below reaches it.
    std::function<void(const std::shared_ptr<storage::Db>&)> start_indexer;
    // The full-text catch-up of cached mails that have no entry yet.
    std::function<Result<std::uint64_t>(storage::Db&)> index_missing = storage::db_search_index_batch;
    // The start-up continuation; a fault in it becomes the status warning.
    std::function<void(const std::shared_ptr<storage::Db>&)> continuation;
};

// The thread's body; returns when start-up is ready or has failed.
void run_db_open_thread(StartupState& startup, const std::filesystem::path& db_path, std::span<const int> delays_ms,
                        const DbOpenSteps& steps);

// Starts the detached thread. When no thread can be created the status fails
// with the system's text.
void spawn_db_open_thread(std::shared_ptr<StartupState> startup, std::filesystem::path db_path,
                          std::span<const int> delays_ms, DbOpenSteps steps);

// The text of a caught fault: its message, or "panique".
std::string fault_message_text(std::exception_ptr fault);

}  // namespace velta::app

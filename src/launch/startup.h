#pragma once
// What runs once the shell is up: the setup hook that builds the application
// state and starts the database opening thread, the work started once the
// database is open, and the journal fold at exit.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/app_state_options.h"
#include "launch/db_open_thread.h"
#include "core/result.h"
#include "platform/desktop_notifications.h"
#include "storage/db.h"

namespace velta::app {

struct SetupInputs {
    std::optional<std::filesystem::path> data_dir;  // none: the shell found no data directory
    bool window_focused = false;                    // the main window's focus right now
    std::function<Result<std::string>()> read_key;  // the database key from the credential store
    AppStateOptions state_options;
    std::function<void(std::chrono::milliseconds)> sleep;  // between open attempts
    std::shared_ptr<platform::DesktopNotifications> notifications;  // none: nothing is shown
};

// Restores the user's saved choices; runs before the gate lets commands through.
void restore_saved_choices(storage::Db& db);

// Starts the embedding indexer with a wake-up handle that the Db then
// holds, and keeps its handle in the application state.
void start_embedding_indexer(AppHandle& app, const std::shared_ptr<storage::Db>& db);

// The work started once the database is open, one call each. Each task it
// starts is detached.
struct StartupWork {
    using Step = std::function<void(AppHandle&, const std::shared_ptr<storage::Db>&)>;
    Step token_refill;   // the anonymous tokens, topped up after 20 to 120 s
    Step watchers;       // the mail watchers, one account after the other
    Step verifications;  // the pending address verifications
    Step sync;           // settings sync
    Step categories;     // the smart categories
    Step address_book;
    Step list_jobs;  // the unfinished list-sending jobs
    Step journal;    // the periodic journal task
};
StartupWork startup_work();

// Runs `work` in the order of its fields; the watchers only when the
// watcher exists.
void continue_startup(AppHandle& app, const std::shared_ptr<storage::Db>& db,
                      const StartupWork& work = startup_work());

// The setup hook: builds and registers the state, then starts the database
// opening thread; it never waits for the database.
Result<Unit> setup_app(AppHandle& app, SetupInputs inputs);

// The final exit event: folds the journal into the main file without waiting
// for the connection; nothing when the database never opened.
void checkpoint_at_exit(const StartupState& startup);

}  // namespace velta::app

#pragma once
// The handle to the running application that commands, handlers and
// background tasks share: the managed application state, the runtime and its
// blocking pool, the clock, and event emission to the front end. The mail
// engine holds it as its own handle, and the state as the engine's state.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/clock.h"
#include "core/result.h"
#include "core/runtime.h"
#include "mail/engine/engine_handle.h"

namespace velta::app {

class AppState;

class AppHandle final : public mail::EngineHandle {
public:
    // Delivers one event (name, payload JSON text) to every web view and to
    // the back end's own listeners.
    using EventSink = std::function<Result<Unit>(std::string_view event, std::string_view payload_json)>;

    AppHandle(Runtime& runtime, EventSink sink, Clock& clock = system_clock());
    ~AppHandle() override;
    AppHandle(const AppHandle&) = delete;
    AppHandle& operator=(const AppHandle&) = delete;

    Executor executor() const override { return runtime_.executor(); }
    BlockingExecutor blocking() const override { return runtime_.blocking_executor(); }
    Clock& clock() const override { return clock_; }

    // The managed state, or nullptr before the setup hook registered it.
    AppState* state() const { return state_.load(std::memory_order_acquire); }
    mail::EngineState* engine_state() const override { return engine_.load(std::memory_order_acquire); }
    // Registers the state once; a second state is refused (returns false).
    // A template so that only its callers, which made the state, need its
    // complete type: the state's own file uses this header.
    template <class State>
    bool manage(std::unique_ptr<State> state) {
        mail::EngineState* engine = state.get();
        return adopt(std::shared_ptr<AppState>(std::move(state)), engine);
    }

    Result<Unit> emit(std::string_view event, std::string_view payload_json) const override;

    // Unminimises, shows and focuses the windows (set by run; from any thread).
    void set_window_presenter(std::function<void()> presenter) { presenter_ = std::move(presenter); }
    void present_windows() const {
        if (presenter_) presenter_();
    }

    // Whether the user picked this file in a native dialog (set by run).
    // Without a check no file counts as picked.
    using PickedFileCheck = std::function<bool(std::string_view path)>;
    void set_picked_file_check(PickedFileCheck check) { picked_file_check_ = std::move(check); }
    const PickedFileCheck& picked_file_check() const { return picked_file_check_; }
    // Adds one file the back end wrote to what counts as picked (set by run).
    using PickedFileAdmit = std::function<void(std::string_view path)>;
    void set_picked_file_admit(PickedFileAdmit admit) { picked_file_admit_ = std::move(admit); }
    const PickedFileAdmit& picked_file_admit() const { return picked_file_admit_; }
    // Where new transfer packages are written before they are sent: the
    // application cache's "outgoing-transfers" (set by run); empty: nowhere.
    void set_outgoing_transfers_dir(std::filesystem::path dir) { outgoing_transfers_dir_ = std::move(dir); }
    const std::filesystem::path& outgoing_transfers_dir() const { return outgoing_transfers_dir_; }

private:
    bool adopt(std::shared_ptr<AppState> state, mail::EngineState* engine);

    std::function<void()> presenter_;
    PickedFileCheck picked_file_check_;
    PickedFileAdmit picked_file_admit_;
    std::filesystem::path outgoing_transfers_dir_;
    Runtime& runtime_;
    EventSink sink_;
    Clock& clock_;
    std::mutex manage_mu_;
    std::shared_ptr<AppState> owned_;
    std::atomic<AppState*> state_{nullptr};
    std::atomic<mail::EngineState*> engine_{nullptr};
};

}  // namespace velta::app

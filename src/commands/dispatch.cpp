#include "commands/dispatch.h"

#include <exception>

#include "app/app_state.h"
#include "commands/command_table.h"
#include "commands/held_answer.h"
#include "core/log.h"
#include "core/task_handle.h"

namespace velta::commands {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::commands::dispatch";

// An asynchronous command's task: whatever happens, the call is answered,
// and only once the body's frame is gone.
Task<void> run_async(app::AppHandle& app, AsyncBody body, platform::Invocation call) {
    const std::shared_ptr<HeldAnswer> held = hold_answer(call);
    try {
        co_await body(app, call);
    } catch (const std::exception& e) {
        log::error(kLog, "commande {} interrompue : {}", call.request.name, e.what());
        if (!call.resolver.answered()) call.resolver.reject(e.what());
    }
    held->release();
}

}  // namespace

bool dispatch_command(app::AppHandle& app, platform::Invocation& call) {
    const CommandEntry* entry = find_command(call.request.name);
    if (!entry) return false;
    if (entry->kind == CommandKind::Sync) {
        const std::shared_ptr<HeldAnswer> held = hold_answer(call);
        // A body that throws after answering still answers: the throw goes on to the router.
        try {
            entry->sync(app, call);
        } catch (...) {
            held->release();
            throw;
        }
        held->release();
    } else {
        spawn_detached(app.executor(), run_async(app, entry->async, std::move(call)));
    }
    return true;
}

void on_window_event(app::AppHandle& app, const platform::WindowEvent& event) {
    if (event.kind != platform::WindowEvent::Kind::Focused) return;
    log::debug(kLog, "fenêtre {} : focus {}", event.label, event.focused);
    if (app::AppState* state = app.state()) state->main_window_focused().store(event.focused, std::memory_order_relaxed);
}

}  // namespace velta::commands

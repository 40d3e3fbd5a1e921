/*
 * Registers the application state once and passes events on to the sink.
 */
#include "app/app_handle.h"

namespace velta::app {

AppHandle::AppHandle(Runtime& runtime, EventSink sink, Clock& clock)
    : runtime_(runtime), sink_(std::move(sink)), clock_(clock) {}

AppHandle::~AppHandle() = default;

bool AppHandle::adopt(std::shared_ptr<AppState> state, mail::EngineState* engine) {
    std::lock_guard lock(manage_mu_);
    if (owned_ || !state) return false;
    owned_ = std::move(state);
    // Stored before `state_`: a reader whose acquire load sees the state also finds the engine
    // pointer set.
    engine_.store(engine, std::memory_order_release);
    state_.store(owned_.get(), std::memory_order_release);
    return true;
}

Result<Unit> AppHandle::emit(std::string_view event, std::string_view payload_json) const {
    // Without a sink the event is dropped and counts as delivered.
    if (!sink_) return ok();
    return sink_(event, payload_json);
}

}  // namespace velta::app

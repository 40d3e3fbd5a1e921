#pragma once
// The running application as the engine's tasks hold it: the runtime and its
// blocking pool, the clock, the event sink towards the front end and the
// engine's part of the application state. The application handle
// implements it.

#include <string_view>

#include "core/clock.h"
#include "core/result.h"
#include "core/runtime.h"

namespace velta::mail {

class EngineState;

class EngineHandle {
public:
    virtual ~EngineHandle() = default;

    virtual Executor executor() const = 0;
    virtual BlockingExecutor blocking() const = 0;
    virtual Clock& clock() const = 0;
    // The state, or nullptr before the application registered it.
    virtual EngineState* engine_state() const = 0;
    // Delivers one event (name, payload JSON text) to the front end.
    virtual Result<Unit> emit(std::string_view event, std::string_view payload_json) const = 0;
};

}  // namespace velta::mail

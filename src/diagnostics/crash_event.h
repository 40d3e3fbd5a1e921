#pragma once
// The parts of a crash event that the client fills in itself: the stack of
// the failing thread, the loaded modules for symbolication, the operating
// system and runtime contexts. Wire forms are those of the crash-report
// protocol (JSON objects).

#include <cstddef>
#include <string>
#include <string_view>

#include "json/value.h"

namespace velta::diagnostics {

// The calling thread's stack, oldest frame first, without the `skip` innermost frames.
json::Array current_stack_frames(std::size_t skip);
// The modules of the process (executable and shared objects) with their build ids.
json::Array loaded_images();
// {"os": ..., "runtime": ..., "cxx": ...}
json::Object runtime_contexts();
// 32 lowercase hexadecimal digits, random.
std::string new_event_id();

// An unhandled fault of the current thread.
json::Value panic_event(std::string_view type, std::string_view message, json::Array frames);

}  // namespace velta::diagnostics

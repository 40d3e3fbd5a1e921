#pragma once
// The trace of the page's calls: when the trace level is on for this
// target, each call's answer is logged with the time since it arrived, so a
// slow start can be split into the calls that waited and those that worked.

#include "platform/shell/invocation.h"

namespace velta::app {

inline constexpr std::string_view kCommandTraceLog = "velta_mails_lib::app::commands";

// Wraps the call's resolver so that its answer writes the trace line
// "réponse : {} en {} ms" (or "échec : {} en {} ms") before it goes out. With
// the trace level off the call is left untouched.
void trace_command_answer(platform::Invocation& call);

}  // namespace velta::app

#pragma once
// Commands for the end-to-end tests only, compiled into the test program
// alone (never the product): they exercise the IPC path and events without
// touching any feature.

#include "app/app_handle.h"
#include "platform/shell/invocation.h"

namespace velta::app {

// test_ping answers "pong", test_echo its arguments, test_pid the process id,
// test_emit emits {"event", "payload"} from a runtime worker,
// test_emit_texts {"event", "texts"} each text as a payload, as it is, in turn,
// test_sized {seq, length, fail} a string of `length` characters ("<seq>;"
// repeated), as the answer or as the error value,
// test_unanswered lets its resolver go unanswered on a runtime worker,
// test_thread_mark the mark of the thread the call arrived on,
// test_token_refill runs one anonymous-token refill now (the real program
// waits 5 to 600 s first) and answers the number of tokens minted.
bool handle_test_command(AppHandle& app, platform::Invocation& call);

}  // namespace velta::app

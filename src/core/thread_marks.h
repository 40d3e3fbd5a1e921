#pragma once
// The threads that must never block: the runtime's workers (every task waits
// behind a blocked one) and the window's thread (the window freezes). Each
// marks itself; a blocking call (the store's connection lock, the Secret
// Service, a child-process wait) asks before it blocks. The program only
// keeps the marks; the test programs install a refusal that ends the process
// there, naming the call.

#include <string_view>

namespace velta {

enum class ThreadMark { none, runtime_worker, window };

// For the calling thread, for as long as it runs.
void mark_this_thread(ThreadMark mark);
ThreadMark this_thread_mark();

// What a blocking call asked on a marked thread does; none (the program's
// own): nothing. Set once, before any thread runs.
using BlockingCallRefusal = void (*)(std::string_view call, ThreadMark where);
void refuse_blocking_calls_with(BlockingCallRefusal refusal);

// Hands `call` to the installed refusal when the calling thread is a runtime
// worker or the window's thread.
void refuse_blocking_call(std::string_view call);

}  // namespace velta

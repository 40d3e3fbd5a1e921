#pragma once
// The threads that must never block: the runtime's workers (every task waits
// behind a blocked one) and the window's thread (the window freezes). Each
// marks itself; a blocking call (the store's connection lock, the Secret
// Service, a child-process wait) asks before it blocks, and a use of the web
// engine's objects asks for the window's thread. The program only keeps the
// marks; the test programs install a refusal that ends the process there,
// naming the call.

#include <string_view>

namespace velta {

enum class ThreadMark { none, runtime_worker, window };

// For the calling thread, for as long as it runs.
void mark_this_thread(ThreadMark mark);
ThreadMark this_thread_mark();

enum class ThreadRule {
    no_blocking_call,  // a blocking call on a runtime worker or the window's thread
    window_thread_only,  // the web engine's objects off the window's thread
};

// What a broken thread rule does; none (the program's own): nothing. Set
// once, before any thread runs.
using ThreadRuleRefusal = void (*)(ThreadRule rule, std::string_view subject, ThreadMark where);
void refuse_thread_rule_breaks_with(ThreadRuleRefusal refusal);

// Refuses `call` when the calling thread is a runtime worker or the window's
// thread.
void refuse_blocking_call(std::string_view call);

// The web engine's objects belong to the window's thread: refuses `what` on
// any other.
void require_window_thread(std::string_view what);

}  // namespace velta

#pragma once
// The threads that must never block: the runtime's workers (every task waits
// behind a blocked one) and the window's thread (the window freezes). Each
// marks itself; a blocking call (the store's connection lock, the Secret
// Service, a child-process wait) asks before it blocks. The test build ends
// the program there, naming the call; other builds only keep the marks.

#include <string_view>

namespace velta {

enum class ThreadMark { none, runtime_worker, window };

// For the calling thread, for as long as it runs.
void mark_this_thread(ThreadMark mark);
ThreadMark this_thread_mark();

// In the test build, aborts with `call` named when the calling thread is a
// runtime worker or the window's thread; a no-op elsewhere.
void refuse_blocking_call(std::string_view call);

// The web engine's objects belong to the window's thread. In the test build,
// aborts with `what` named when the calling thread is any other; a no-op
// elsewhere.
void require_window_thread(std::string_view what);

}  // namespace velta

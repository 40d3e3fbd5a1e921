#include "core/thread_marks.h"

#include <cstdio>
#include <cstdlib>

#if defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define VELTA_HAS_SANITIZER_STACK 1
#endif
#endif

namespace velta {

namespace {
thread_local ThreadMark t_mark = ThreadMark::none;
}

void mark_this_thread(ThreadMark mark) { t_mark = mark; }

ThreadMark this_thread_mark() { return t_mark; }

void refuse_blocking_call([[maybe_unused]] std::string_view call) {
#if VELTA_REFUSE_BLOCKING_CALLS
    if (t_mark == ThreadMark::none) return;
    const char* where = t_mark == ThreadMark::window ? "the window's thread" : "a runtime worker thread";
    std::fprintf(stderr, "blocking call on %s: %.*s (run it on the blocking pool)\n", where,
                 static_cast<int>(call.size()), call.data());
#ifdef VELTA_HAS_SANITIZER_STACK
    __sanitizer_print_stack_trace();
#endif
    std::fflush(stderr);
    std::abort();
#endif
}

}  // namespace velta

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

#if VELTA_REFUSE_BLOCKING_CALLS
[[noreturn]] void abort_naming_thread(const char* text) {
    std::fputs(text, stderr);
#ifdef VELTA_HAS_SANITIZER_STACK
    __sanitizer_print_stack_trace();
#endif
    std::fflush(stderr);
    std::abort();
}

const char* thread_mark_text(ThreadMark mark) {
    switch (mark) {
        case ThreadMark::window: return "the window's thread";
        case ThreadMark::runtime_worker: return "a runtime worker thread";
        case ThreadMark::none: break;
    }
    return "an unmarked thread";
}
#endif

}  // namespace

void mark_this_thread(ThreadMark mark) { t_mark = mark; }

ThreadMark this_thread_mark() { return t_mark; }

void refuse_blocking_call([[maybe_unused]] std::string_view call) {
#if VELTA_REFUSE_BLOCKING_CALLS
    if (t_mark == ThreadMark::none) return;
    char text[512];
    std::snprintf(text, sizeof text, "blocking call on %s: %.*s (run it on the blocking pool)\n",
                  thread_mark_text(t_mark), static_cast<int>(call.size()), call.data());
    abort_naming_thread(text);
#endif
}

void require_window_thread([[maybe_unused]] std::string_view what) {
#if VELTA_REFUSE_BLOCKING_CALLS
    if (t_mark == ThreadMark::window) return;
    char text[512];
    std::snprintf(text, sizeof text, "%.*s used on %s: the web engine's objects belong to the window's thread\n",
                  static_cast<int>(what.size()), what.data(), thread_mark_text(t_mark));
    abort_naming_thread(text);
#endif
}

}  // namespace velta

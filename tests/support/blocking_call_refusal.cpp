// The test programs end the process at a blocking call on a runtime worker
// or the window's thread, naming it; the product only keeps the marks.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/thread_marks.h"

#if defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define REFUSAL_HAS_SANITIZER_STACK 1
#endif
#endif

namespace {

[[noreturn]] void abort_naming(std::string_view call, velta::ThreadMark where) {
    const char* thread = where == velta::ThreadMark::window ? "the window's thread" : "a runtime worker thread";
    std::fprintf(stderr, "blocking call on %s: %.*s (run it on the blocking pool)\n", thread,
                 static_cast<int>(call.size()), call.data());
#ifdef REFUSAL_HAS_SANITIZER_STACK
    __sanitizer_print_stack_trace();
#endif
    std::fflush(stderr);
    std::abort();
}

const bool installed = [] {
    velta::refuse_blocking_calls_with(&abort_naming);
    return true;
}();

}  // namespace

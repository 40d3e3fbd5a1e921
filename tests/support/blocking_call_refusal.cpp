// The test programs end the process where a thread rule is broken (a blocking
// call on a runtime worker or the window's thread, the web engine's objects
// off the window's thread), naming it; the product only keeps the marks.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/thread_marks.h"

// The stack is printed where a sanitizer runtime is linked (the test build;
// the optimised test program has none).
#if defined(__SANITIZE_ADDRESS__)
#define REFUSAL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REFUSAL_SANITIZED 1
#endif
#endif
#if defined(REFUSAL_SANITIZED) && defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define REFUSAL_HAS_SANITIZER_STACK 1
#endif
#endif

namespace {

const char* thread_text(velta::ThreadMark where) {
    switch (where) {
        case velta::ThreadMark::window: return "the window's thread";
        case velta::ThreadMark::runtime_worker: return "a runtime worker thread";
        case velta::ThreadMark::none: break;
    }
    return "an unmarked thread";
}

[[noreturn]] void abort_naming(velta::ThreadRule rule, std::string_view subject, velta::ThreadMark where) {
    const int n = static_cast<int>(subject.size());
    if (rule == velta::ThreadRule::no_blocking_call)
        std::fprintf(stderr, "blocking call on %s: %.*s (run it on the blocking pool)\n", thread_text(where), n,
                     subject.data());
    else
        std::fprintf(stderr, "%.*s used on %s: the web engine's objects belong to the window's thread\n", n,
                     subject.data(), thread_text(where));
#ifdef REFUSAL_HAS_SANITIZER_STACK
    // Beside the message on standard error: the runtime's report files are
    // its own reports, each of which fails the run, and a refusal a test
    // expects (a death test's) is none.
    std::fflush(stderr);
    __sanitizer_set_report_path("stderr");
    __sanitizer_print_stack_trace();
#endif
    std::fflush(stderr);
    std::abort();
}

const bool installed = [] {
    velta::refuse_thread_rule_breaks_with(&abort_naming);
    return true;
}();

}  // namespace

#include "core/thread_marks.h"

#include <atomic>

namespace velta {

namespace {
thread_local ThreadMark t_mark = ThreadMark::none;
std::atomic<BlockingCallRefusal> g_refusal{nullptr};
}  // namespace

void mark_this_thread(ThreadMark mark) { t_mark = mark; }

ThreadMark this_thread_mark() { return t_mark; }

void refuse_blocking_calls_with(BlockingCallRefusal refusal) { g_refusal.store(refusal); }

void refuse_blocking_call(std::string_view call) {
    if (t_mark == ThreadMark::none) return;
    if (BlockingCallRefusal refuse = g_refusal.load()) refuse(call, t_mark);
}

}  // namespace velta

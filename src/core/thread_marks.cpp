/*
 * Keeps one mark per thread and one process-wide callback, which the two checks call when the mark
 * breaks their rule. An unmarked thread passes the blocking check but fails the window check.
 * Without a callback both checks simply return.
 */
#include "core/thread_marks.h"

#include <atomic>

namespace velta {

namespace {
thread_local ThreadMark t_mark = ThreadMark::none;
std::atomic<ThreadRuleRefusal> g_refusal{nullptr};
}  // namespace

void mark_this_thread(ThreadMark mark) { t_mark = mark; }

ThreadMark this_thread_mark() { return t_mark; }

void refuse_thread_rule_breaks_with(ThreadRuleRefusal refusal) { g_refusal.store(refusal); }

void refuse_blocking_call(std::string_view call) {
    if (t_mark == ThreadMark::none) return;
    if (ThreadRuleRefusal refuse = g_refusal.load()) refuse(ThreadRule::no_blocking_call, call, t_mark);
}

void require_window_thread(std::string_view what) {
    if (t_mark == ThreadMark::window) return;
    if (ThreadRuleRefusal refuse = g_refusal.load()) refuse(ThreadRule::window_thread_only, what, t_mark);
}

}  // namespace velta

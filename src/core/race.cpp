/*
 * Provides the strand check and the deferred resumption that the race templates use.
 */
#include "core/race.h"

#include <cstdio>
#include <cstdlib>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace velta::detail {

void require_strand(const Executor& ex, const char* what) {
#ifndef NDEBUG
    // Accepts a strand over the type-erased executor or directly over the io_context's; another
    // strand type would abort too.
    if (ex.target<asio::strand<Executor>>() || ex.target<asio::strand<asio::io_context::executor_type>>()) return;
    std::fprintf(stderr, "%s off a strand: its sides would run on several threads at once\n", what);
    std::abort();
#else
    (void)ex;
    (void)what;
#endif
}

Task<void> leave_the_race() {
    auto ex = co_await asio::this_coro::executor;
    // `post` never runs its handler inline, so the caller resumes only after the current
    // completion has returned.
    co_await asio::post(ex, asio::use_awaitable);
}

}  // namespace velta::detail

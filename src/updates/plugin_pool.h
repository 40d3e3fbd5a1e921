#pragma once
// The update plugin's blocking work (files it hashes, decodes or copies,
// the programs it starts, the credential store behind its protection) runs
// on the blocking pool its HTTP environment names; a set-up without one (a
// caller outside the runtime) runs it in place.

#include <optional>
#include <type_traits>
#include <utility>

#include "core/runtime.h"

namespace velta::updates {

template <class F>
Task<std::invoke_result_t<F>> on_plugin_pool(const std::optional<BlockingExecutor>& pool, F f) {
    if (pool) {
        auto job = run_blocking(*pool, std::move(f));
        co_return co_await std::move(job);
    }
    co_return f();
}

}  // namespace velta::updates

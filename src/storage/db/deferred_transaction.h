#pragma once
// The connection's ordinary transaction: BEGIN DEFERRED … COMMIT, with
// ROLLBACK when the body or the commit fails while still inside it. Batch
// writers that read before they write use it instead of BEGIN IMMEDIATE.

#include <type_traits>

#include "storage/sqlite.h"

namespace velta::storage {

template <class F>
auto with_deferred_transaction(Connection& c, F&& body) -> std::invoke_result_t<F> {
    VELTA_TRY(c.execute_batch("BEGIN DEFERRED"));
    auto r = body();
    if (r.ok()) {
        auto committed = c.execute_batch("COMMIT");
        if (committed.ok()) return r;
        if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
        return std::move(committed).error();
    }
    if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
    return r;
}

}  // namespace velta::storage

#pragma once
// The connection's ordinary transaction: BEGIN DEFERRED … COMMIT, with
// ROLLBACK when the body or the commit fails while still inside it. Batch
// writers that read before they write use it instead of BEGIN IMMEDIATE.

#include <type_traits>
#include <utility>

#include "storage/sqlite.h"

namespace velta::storage {

template <class F>
auto with_deferred_transaction(Connection& c, F&& body) -> std::invoke_result_t<F> {
    return with_transaction_begun_by(c, "BEGIN DEFERRED", std::forward<F>(body));
}

}  // namespace velta::storage

#pragma once
// The wait for the open database, as the engine's tasks see it: the start-up
// state of the running application implements it.

#include <memory>

#include "core/async.h"
#include "core/result.h"
#include "storage/db.h"

namespace velta::mail {

class DatabaseGate {
public:
    virtual ~DatabaseGate() = default;

    // The database as soon as it is open, or the error of a failed start-up.
    // Waiting suspends the task, not its thread.
    virtual Task<Result<std::shared_ptr<storage::Db>>> wait_for_database_async() const = 0;
};

}  // namespace velta::mail

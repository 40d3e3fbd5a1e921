#pragma once
// What tells whether anything was written to the store between two holds of
// the connection: every write of this process goes through the one
// connection, whose change counter moves, and another process's commit
// moves data_version.

#include <cstdint>

#include "core/result.h"
#include "storage/sqlite.h"

namespace velta::storage {

struct WriteMarks {
    std::int64_t changes = 0;
    std::int64_t data_version = 0;
    bool operator==(const WriteMarks&) const = default;
};

Result<WriteMarks> write_marks(Connection& c);

}  // namespace velta::storage

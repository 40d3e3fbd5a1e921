#include "storage/db/write_marks.h"

#include <sqlite3.h>

namespace velta::storage {

Result<WriteMarks> write_marks(Connection& c) {
    WriteMarks m;
    m.changes = sqlite3_total_changes64(c.raw());
    VELTA_ASSIGN_OR_RETURN(m.data_version, c.query_row("PRAGMA data_version", {}, col0_int64));
    return m;
}

}  // namespace velta::storage

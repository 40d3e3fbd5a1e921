/*
 * Returns the two path macros, which the build must define.
 */
#include "support/source_paths.h"

namespace corvane_test {

const char* source_dir() { return CORVANE_SOURCE_PATH; }
const char* binary_dir() { return CORVANE_BINARY_PATH; }

}  // namespace corvane_test

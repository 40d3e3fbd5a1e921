#pragma once
// Where the tests find the source and build trees: CORVANE_SOURCE_DIR and
// CORVANE_BINARY_DIR call these. Only source_paths.cpp holds the paths, so
// every other test object is the same in two clones and ccache shares it.

namespace corvane_test {

const char* source_dir();
const char* binary_dir();

}  // namespace corvane_test

#pragma once
// Fixture sets that are slow to make (RSA keys, certificates) and only read:
// made once per test run and copied into each test process's own folder, so
// a process may still write beside them. The test command names the run's
// folder in CORVANE_TEST_SHARED_DIR; without it every process makes its own.

#include <functional>
#include <string>

namespace velta::test {

// Fills the empty folder `dest` with the set `name`, made by `make` (given an
// empty folder to fill; it throws on failure).
void fill_fixture_set(const std::string& name, const std::string& dest,
                      const std::function<void(const std::string& dir)>& make);

}  // namespace velta::test

#pragma once
// The seed corpora of fuzz/seeds as ordinary tests: every seed of an entry's
// folder, each of its truncations and a spread of byte flips go through the
// entry, under the sanitizers of the test build.

#include <string>
#include <string_view>
#include <vector>

namespace velta::test {

// The files of fuzz/seeds/<entry>, in name order.
std::vector<std::string> fuzz_seeds(std::string_view entry);
// The seed, truncations of it and copies with one byte flipped.
std::vector<std::string> fuzz_mutations(const std::string& seed);

}  // namespace velta::test

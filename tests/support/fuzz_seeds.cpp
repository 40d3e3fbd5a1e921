/*
 * Loads seed files as byte strings and derives damaged variants from them in a repeatable order.
 */
#include "support/fuzz_seeds.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/source_paths.h"

namespace velta::test {

std::vector<std::string> fuzz_seeds(std::string_view entry) {
    const auto dir = std::filesystem::path(CORVANE_SOURCE_DIR) / "fuzz" / "seeds" / std::string(entry);
    std::vector<std::filesystem::path> files;
    // With the error code, a missing folder gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    // Directory iteration has no defined order.
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out.push_back(ss.str());
    }
    return out;
}

std::vector<std::string> fuzz_mutations(const std::string& seed) {
    std::vector<std::string> out = {seed};
    // A 240-byte seed gives step 10 and 24 positions, so 49 strings with the seed itself. Below 48
    // bytes the step is 1, and an empty seed gives only itself.
    const std::size_t step = std::max<std::size_t>(1, seed.size() / 24);
    for (std::size_t i = 0; i < seed.size(); i += step) {
        out.push_back(seed.substr(0, i));
        std::string flipped = seed;
        flipped[i] = static_cast<char>(flipped[i] ^ 0xA5);
        out.push_back(std::move(flipped));
    }
    return out;
}

}  // namespace velta::test

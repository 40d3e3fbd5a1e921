// The fuzz seeds of the address-book readers as ordinary tests.
#include <gtest/gtest.h>

#include "carddav/fuzz_entries.h"
#include "support/fuzz_seeds.h"

namespace velta::carddav {
namespace {

// Each name is both the seed folder and the trace label. The results are not examined: a reader
// passes by returning from every input.
TEST(CarddavFuzzSeeds, EveryReaderTakesItsMutatedSeeds) {
    using Entry = void (*)(std::string_view);
    const std::pair<const char*, Entry> entries[] = {{"vcard", fuzz::vcard}, {"multistatus", fuzz::multistatus}};
    for (const auto& [name, entry] : entries) {
        SCOPED_TRACE(name);
        const auto seeds = test::fuzz_seeds(name);
        // Without this check an empty folder would pass with nothing run.
        ASSERT_FALSE(seeds.empty()) << "no seeds in fuzz/seeds/" << name;
        for (const auto& seed : seeds)
            for (const auto& input : test::fuzz_mutations(seed)) entry(input);
    }
}

}  // namespace
}  // namespace velta::carddav

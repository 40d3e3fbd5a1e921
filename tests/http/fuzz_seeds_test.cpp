// The fuzz seeds of the URL reader as ordinary tests: the entry aborts when
// a written URL reads back with another host.
#include <gtest/gtest.h>

#include "http/fuzz_entries.h"
#include "support/fuzz_seeds.h"

namespace velta::http {
namespace {

TEST(UrlFuzzSeeds, TheReaderTakesItsMutatedSeeds) {
    const auto seeds = test::fuzz_seeds("url");
    ASSERT_FALSE(seeds.empty());
    for (const auto& seed : seeds)
        for (const auto& input : test::fuzz_mutations(seed)) fuzz::url(input);
}

}  // namespace
}  // namespace velta::http

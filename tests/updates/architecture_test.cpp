// What a release's file name says of its processor architecture.

#include <gtest/gtest.h>

#include "updates/self_updater/architecture.h"

namespace velta::updates {
namespace {

// Checks that the several spellings of an architecture in a file name lead to one name, and that a
// name holding none gives no answer.
TEST(ArtefactArchitecture, AFileNameNamesOneOnlyAsAWholeWord) {
    // Case is ignored, and "_", "-" and "." bound a word. A letter touching the name spoils it:
    // "xamd64" and "arm64x" give nothing.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"corvane_0.5.0_amd64.deb", "x86_64"},
        {"Corvane-0.5.0-x86_64.AppImage", "x86_64"},
        {"corvane_0.5.0_arm64.deb", "aarch64"},
        {"Corvane-0.5.0-AARCH64.AppImage", "aarch64"},
        {"corvane-0.5.0-armv7l.AppImage", "armv7"},
        {"corvane_0.5.0_armhf.deb", "armv7"},
        {"corvane_0.5.0_i386.deb", "i686"},
        {"corvane-0.5.0.AppImage", std::nullopt},
        {"corvane-0.5.0.bin", std::nullopt},
        {"xamd64-corvane.bin", std::nullopt},
        {"corvane-arm64x.zst", std::nullopt},
    };
    for (const auto& [name, arch] : cases) EXPECT_EQ(architecture_in_name(name), arch) << name;
}

// The build's own name must map to itself, so this fails on an architecture the lookup does not
// know.
TEST(ArtefactArchitecture, TheBuildsOwnIsOneTheUrlsKnow) {
    EXPECT_EQ(architecture_in_name(std::string("corvane-") + std::string(build_architecture())),
              std::string(build_architecture()));
}

}  // namespace
}  // namespace velta::updates

// How the web view paints: composited on a usable GPU, in software on a display
// without one, or as the environment forces it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/shell/gpu_policy.h"

namespace velta::platform {
namespace {

namespace fs = std::filesystem;

TEST(GpuPolicy, ForcedValueWinsElseTheRenderNodeDecides) {
    struct Case {
        std::optional<std::string_view> forced;
        bool render_node;
        GpuUse use;
    };
    const Case cases[] = {
        {std::nullopt, true, GpuUse::Composited},
        {std::nullopt, false, GpuUse::Software},
        {"on", false, GpuUse::Composited},
        {"off", true, GpuUse::Software},
        // A value that means nothing is no order: the detection stands.
        {"yes", false, GpuUse::Software},
        {"", true, GpuUse::Composited},
    };
    for (const auto& c : cases) {
        const GpuChoice got = choose_gpu_use(c.forced, c.render_node);
        EXPECT_EQ(got.use, c.use) << (c.forced ? *c.forced : "(unset)") << " node " << c.render_node;
        EXPECT_FALSE(got.reason.empty());
    }
}

TEST(GpuPolicy, OnlyARenderNodeCountsAsAGpu) {
    std::string tmpl = (fs::temp_directory_path() / "corvane-dri-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path dri = tmpl;
    EXPECT_FALSE(render_node_usable(dri / "missing"));
    EXPECT_FALSE(render_node_usable(dri));
    // A display controller alone (what a virtual display has) is no render node.
    std::ofstream(dri / "card0") << "";
    EXPECT_FALSE(render_node_usable(dri));
    std::ofstream(dri / "renderD128") << "";
    EXPECT_TRUE(render_node_usable(dri));
    fs::remove_all(dri);
}

}  // namespace
}  // namespace velta::platform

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
        bool automation;
        GpuUse use;
    };
    const Case cases[] = {
        {std::nullopt, true, false, GpuUse::Composited},
        {std::nullopt, false, false, GpuUse::Software},
        {"on", false, false, GpuUse::Composited},
        {"off", true, false, GpuUse::Software},
        // A value that means nothing is no order: the detection stands.
        {"yes", false, false, GpuUse::Software},
        {"", true, false, GpuUse::Composited},
        // Under WebDriver only an explicit order paints in software.
        {std::nullopt, false, true, GpuUse::Composited},
        {"off", false, true, GpuUse::Software},
    };
    for (const auto& c : cases) {
        const GpuChoice got = choose_gpu_use(c.forced, c.render_node, c.automation);
        EXPECT_EQ(got.use, c.use) << (c.forced ? *c.forced : "(unset)") << " node " << c.render_node
                                  << " automation " << c.automation;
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

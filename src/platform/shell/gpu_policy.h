#pragma once
// Whether the web view composites its layers on the GPU. On a display without a
// usable GPU (no DRM render node: a virtual display, a remote session, a VM) the
// "GPU" is Mesa's software rasteriser, and WebKit's GPU compositing and Skia's GPU
// painting then cost several times the CPU of plain software painting, a large
// part of it in the first frames. There the view paints in software. The choice
// can be forced with CORVANE_WEBVIEW_GPU=on|off (auto: the detection above). A
// WebDriver session keeps WebKit's compositing unless forced: WebKitWebDriver's
// script calls stall for a minute in the non-composited mode once the page has
// scrolled, while the window itself goes on drawing.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velta::platform {

enum class GpuUse { Composited, Software };

struct GpuChoice {
    GpuUse use;
    std::string reason;  // for the log
};

inline constexpr std::string_view kGpuEnv = "CORVANE_WEBVIEW_GPU";

// Whether `dri_dir` holds a render node ("renderD…") this process may open for
// reading and writing.
bool render_node_usable(const std::filesystem::path& dri_dir = "/dev/dri");

// `forced`: the variable's value when set. An unknown value counts as not set.
GpuChoice choose_gpu_use(std::optional<std::string_view> forced, bool render_node, bool automation);

}  // namespace velta::platform

#pragma once
// Bounds the SVG renders of the image commands: a few at a time on the
// blocking pool, each with a time limit after which the caller gets nothing
// and the late picture is dropped. A render cannot be interrupted, so a
// hostile drawing keeps its slot until the renderer ends; the slots keep it
// from occupying more of the pool than that.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/runtime.h"

namespace velta::storage {

using RenderedImage = std::optional<std::pair<std::string, std::vector<std::uint8_t>>>;

class SvgRenderGate {
public:
    static constexpr std::size_t kDefaultSlots = 2;
    static constexpr std::chrono::seconds kDefaultLimit{5};

    explicit SvgRenderGate(std::size_t slots = kDefaultSlots,
                           std::chrono::milliseconds limit = kDefaultLimit, Clock& clock = system_clock());
    ~SvgRenderGate();
    SvgRenderGate(const SvgRenderGate&) = delete;
    SvgRenderGate& operator=(const SvgRenderGate&) = delete;

    // rasterize_svg_image on the pool once a slot is free; none when the
    // limit (waiting included) runs out first or the render fails.
    Task<RenderedImage> render(BlockingExecutor pool, std::string mime, std::vector<std::uint8_t> bytes);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace velta::storage

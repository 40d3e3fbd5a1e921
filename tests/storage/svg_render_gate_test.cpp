/*
 * Checks that SVG rendering is held to a time limit and a number of slots, and that other image
 * types pass by the renderer. The tests start a slow picture, let a small one compete with it, and
 * look at which results arrive and when. Coroutines run on the fixture's runtime while the test
 * thread waits on futures. The timing checks rely on the slow picture taking far longer than the
 * 150 ms limit.
 */
#include "storage/svg_render_gate.h"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include "core/task_strand.h"
#include "storage/db/jobs.h"

namespace velta::storage {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

const std::string kSmall = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="4"/>)";
// About a second and a half of rendering: a dilation over the whole 2048-pixel canvas.
const std::string kSlow =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="2048" height="2048"><filter id="d">)"
    R"(<feMorphology operator="dilate" radius="2"/></filter>)"
    R"x(<rect width="2048" height="2048" fill="red" filter="url(#d)"/></svg>)x";

struct GateFixture {
    Runtime rt{2, 4};
    template <class T>
    T run(Task<T> task) {
        // Blocks the test thread until the task ends and rethrows what it threw. It must not be
        // called from the runtime's own threads, which have to be free to run the task.
        return asio::co_spawn(task_strand(rt.executor()), std::move(task), asio::use_future).get();
    }
};

TEST(SvgRenderGate, ALateRenderGivesNothingAndTheNextOneStillRenders) {
    GateFixture f;
    // Two slots, so the small picture can start while the slow one holds the other.
    SvgRenderGate gate(2, 150ms);
    auto slow = asio::co_spawn(task_strand(f.rt.executor()), gate.render(f.rt.blocking_executor(), "image/svg+xml", bytes_of(kSlow)),
                               asio::use_future);
    const auto started = std::chrono::steady_clock::now();
    auto small = f.run(gate.render(f.rt.blocking_executor(), "image/svg+xml", bytes_of(kSmall)));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->first, "image/png");
    EXPECT_FALSE(slow.get()) << "the late picture reached the caller";
    // The slow picture needs about 1.5 s, so finishing within 1 s shows its caller was answered at
    // the limit and not when the rendering ended.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // The blocking pool serves other work while the late render goes on.
    EXPECT_EQ(f.run(run_blocking(f.rt.blocking_executor(), [] { return 7; })), 7);
}

TEST(SvgRenderGate, ARenderWaitingForASlotCountsItsWaitInTheLimit) {
    GateFixture f;
    SvgRenderGate gate(1, 150ms);
    auto slow = asio::co_spawn(task_strand(f.rt.executor()), gate.render(f.rt.blocking_executor(), "image/svg+xml", bytes_of(kSlow)),
                               asio::use_future);
    std::this_thread::sleep_for(20ms);  // lets the slow render take the one slot
    // The small picture would render quickly, but its 150 ms run out while it queues for the slot,
    // so it gives nothing.
    EXPECT_FALSE(f.run(gate.render(f.rt.blocking_executor(), "image/svg+xml", bytes_of(kSmall))));
    EXPECT_FALSE(slow.get());
    // Once the late render has ended, its slot is free again.
    bool rendered = false;
    // Retries because the moment the slow render ends depends on the machine. A failed try waits
    // up to the limit and then 50 ms more, so 100 tries allow roughly 20 s.
    for (int i = 0; i < 100 && !rendered; ++i) {
        rendered = f.run(gate.render(f.rt.blocking_executor(), "image/svg+xml", bytes_of(kSmall))).has_value();
        if (!rendered) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(rendered);
}

TEST(SvgRasterJob, OnlyRecognisedSvgGoesToTheRenderer) {
    GateFixture f;
    SvgRenderGate gate;
    // Not a complete GIF, which doesn't matter: type and bytes must come back unchanged, without
    // being decoded.
    const auto gif = bytes_of("GIF89a....");
    auto same = f.run(svg_raster_job(f.rt.blocking_executor(), gate, "image/gif", gif));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->first, "image/gif");
    EXPECT_EQ(same->second, gif);
    // The type is matched whatever its letter case.
    auto png = f.run(svg_raster_job(f.rt.blocking_executor(), gate, "IMAGE/SVG+XML", bytes_of(kSmall)));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->first, "image/png");
    // The g element is not closed, so the XML is malformed and the job gives nothing, not the
    // original bytes.
    EXPECT_FALSE(f.run(svg_raster_job(f.rt.blocking_executor(), gate, "image/svg+xml", bytes_of("<svg><g></svg>"))));
}

}  // namespace
}  // namespace velta::storage

/*
 * Runs SVG rasterising on a blocking pool, with a mutex-guarded count of free slots and a
 * first-come queue of signals bounding how many run at once. render puts wait_and_render under
 * with_timeout; that coroutine takes a slot or waits for its signal, then posts a job that
 * renders, frees the slot and sends the picture through a channel. The job shares ownership of the
 * state and the channel, so it may outlive both the caller and the gate.
 */
#include "storage/svg_render_gate.h"

#include <algorithm>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "core/permit_signal.h"
#include "core/with_timeout.h"
#include "message/svg_raster.h"

namespace velta::storage {

namespace {

using Done = asio::experimental::concurrent_channel<void(boost::system::error_code, RenderedImage)>;

}  // namespace

struct SvgRenderGate::State {
    State(std::size_t slots, std::chrono::milliseconds limit, Clock& clock) : slots(slots), limit(limit), clock(clock) {}
    std::mutex mu;
    std::size_t slots;
    std::chrono::milliseconds limit;
    Clock& clock;
    // Renders waiting for a slot, woken in order.
    std::vector<std::shared_ptr<PermitSignal>> waiting;

    // Null means a slot was taken and the caller may go on; otherwise it must wait on the returned
    // signal. With 2 slots, two calls bring the count to 0 and the third is queued.
    std::shared_ptr<PermitSignal> take_or_queue() {
        std::lock_guard lock(mu);
        if (slots > 0) {
            --slots;
            return nullptr;
        }
        auto signal = std::make_shared<PermitSignal>();
        waiting.push_back(signal);
        return signal;
    }
    // A slot handed to the next waiter, else given back.
    void release() {
        std::lock_guard lock(mu);
        if (!waiting.empty()) {
            // The count stays at 0 during a handover, so a newcomer cannot take the slot ahead of
            // the waiter being woken.
            auto next = waiting.front();
            waiting.erase(waiting.begin());
            next->notify();
            return;
        }
        ++slots;
    }
    // A waiter that gave up: its slot, if one was handed over meanwhile, goes on.
    void abandon(const std::shared_ptr<PermitSignal>& signal) {
        bool handed = false;
        {
            std::lock_guard lock(mu);
            auto it = std::find(waiting.begin(), waiting.end(), signal);
            if (it != waiting.end()) waiting.erase(it);
            else handed = true;
        }
        // Called outside the block above because release locks mu itself and std::mutex is not
        // recursive.
        if (handed && signal->take_pending()) release();
    }
};

SvgRenderGate::SvgRenderGate(std::size_t slots, std::chrono::milliseconds limit, Clock& clock)
    : state_(std::make_shared<State>(slots, limit, clock)) {}

SvgRenderGate::~SvgRenderGate() = default;

namespace {

Task<RenderedImage> wait_and_render(std::shared_ptr<SvgRenderGate::State> state, BlockingExecutor pool,
                                    std::string mime, std::vector<std::uint8_t> bytes,
                                    std::shared_ptr<std::shared_ptr<PermitSignal>> queued) {
    if (auto signal = state->take_or_queue()) {
        *queued = signal;
        co_await signal->wait();
        *queued = nullptr;
    }
    auto ex = co_await asio::this_coro::executor;
    // Room for one picture lets try_send store the result even if nobody is receiving yet.
    auto done = std::make_shared<Done>(ex, 1);
    // Runs to its end whatever the caller does; the slot is freed then.
    auto job = [state, done, mime = std::move(mime), bytes = std::move(bytes)]() mutable {
        RenderedImage out;
        // An exception leaving the job here would skip release and lose the slot for good.
        try {
            out = mail::rasterize_svg_image(std::move(mime), std::move(bytes));
        } catch (...) {
            out.reset();
        }
        state->release();
        done->try_send(boost::system::error_code{}, std::move(out));
    };
    asio::post(pool, std::move(job));
    auto received = done->async_receive(asio::as_tuple(asio::use_awaitable));
    auto [ec, image] = co_await std::move(received);
    if (ec) co_return RenderedImage{};
    co_return std::move(image);
}

}  // namespace

Task<RenderedImage> SvgRenderGate::render(BlockingExecutor pool, std::string mime, std::vector<std::uint8_t> bytes) {
    auto state = state_;
    auto queued = std::make_shared<std::shared_ptr<PermitSignal>>();
    auto work = wait_and_render(state, std::move(pool), std::move(mime), std::move(bytes), queued);
    auto within = with_timeout(state->clock, state->limit, std::move(work));
    std::optional<RenderedImage> result = co_await std::move(within);
    // Still set when the wait was cut short, as the coroutine clears it only after its signal
    // arrives; abandon then leaves the queue or passes the slot on.
    if (*queued) state->abandon(*queued);
    if (!result) co_return RenderedImage{};
    co_return std::move(*result);
}

}  // namespace velta::storage

#include "mail/watch/live_watch_slot.h"

#include <utility>

namespace velta::mail {

Task<void> stop_live_watch(std::optional<TaskHandle>& running) {
    std::optional<TaskHandle> taken = std::exchange(running, std::nullopt);
    if (taken) co_await taken->stop();
}

Task<void> live_watch_stop(LiveWatchSlot& slot) {
    auto guard = co_await slot.lock.lock();
    co_await stop_live_watch(slot.running);
}

}  // namespace velta::mail

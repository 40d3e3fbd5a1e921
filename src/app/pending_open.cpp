/*
 * Holds the latest mail to open in a mutex-guarded slot: storing overwrites, and taking moves the
 * record out and leaves none, so one request is answered once.
 */
#include "app/pending_open.h"

#include <mutex>

#include "app/app_handle.h"

namespace velta::app {

namespace {
std::mutex mu;
std::optional<PendingOpen>& slot() {
    static std::optional<PendingOpen> pending;
    return pending;
}
}  // namespace

void store_pending_open(PendingOpen open) {
    std::lock_guard lock(mu);
    slot() = std::move(open);
}

std::optional<PendingOpen> take_pending_open() {
    std::lock_guard lock(mu);
    return std::exchange(slot(), std::nullopt);
}

void set_pending_open(const AppHandle& app, PendingOpen open) {
    // Stored before the event goes out, so a front end that reacts at once finds the record.
    store_pending_open(std::move(open));
    app.present_windows();
    (void)app.emit("mail:open", "null");
}

}  // namespace velta::app

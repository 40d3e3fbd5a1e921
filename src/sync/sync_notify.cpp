/*
 * Holds the one wake-up signal that the sync task and its notifiers share.
 */
#include "sync/sync_notify.h"

namespace velta::sync {

PermitSignal& sync_task_signal() {
    static PermitSignal signal;
    return signal;
}

void notify_sync_task() { sync_task_signal().notify(); }

}  // namespace velta::sync

#pragma once
// The wake-up of the settings-sync task: one process-wide signal, created on
// first use, that keeps one pending wake-up for the task's next wait
// (notify-one). Commands that change synchronised data call notify_sync_task.

#include "core/permit_signal.h"

namespace velta::sync {

PermitSignal& sync_task_signal();
void notify_sync_task();

}  // namespace velta::sync

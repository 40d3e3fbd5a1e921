/*
 * Serialises a fresh report with just the preferences flag set, and skips the event or the wake-up
 * when its callback is unset.
 */
#include "commands/bridge/bridge_prefs_changed.h"

#include "commands/events.h"
#include "json/convert.h"
#include "records/sync.h"

namespace velta::commands::bridge_methods {

void announce_prefs_changed(const BridgeSignals& signals) {
    SyncReport report;
    report.prefs_changed = true;
    if (signals.emit) signals.emit(event::kSyncChanged, json::to_text(report));
    if (signals.wake_sync) signals.wake_sync();
}

}  // namespace velta::commands::bridge_methods

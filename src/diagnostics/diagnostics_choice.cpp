/*
 * Maps the stored setting to a DiagnosticsChoice and brings the process switch in line with it, at
 * start-up and after a change.
 */
#include "diagnostics/diagnostics_choice.h"

#include "diagnostics/diagnostics_switch.h"
#include "storage/db/settings.h"

namespace velta::diagnostics {

DiagnosticsChoice diagnostics_setting(storage::Db& db) {
    auto value = storage::db_get_setting(db, kDiagnosticsSetting);
    // A failed read and a setting that was never stored are separate cases with the same answer.
    if (!value.ok() || !*value) return DiagnosticsChoice::NotChosen;
    if (**value == "off") return DiagnosticsChoice::Off;
    if (**value == "on") return DiagnosticsChoice::On;
    return DiagnosticsChoice::NotChosen;
}

void restore_diagnostics_choice(storage::Db& db) {
    if (diagnostics_setting(db) == DiagnosticsChoice::On) set_diagnostics_enabled(true);
}

Result<> store_diagnostics_choice(storage::Db& db, bool enabled) {
    VELTA_TRY(storage::db_set_setting(db, kDiagnosticsSetting, enabled ? "on" : "off"));
    set_diagnostics_enabled(enabled);
    return ok();
}

}  // namespace velta::diagnostics

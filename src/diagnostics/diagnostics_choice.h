#pragma once
// The user's diagnostics choice, kept under the setting "diagnostics" as "on"
// or "off"; absent (or anything else) means not chosen yet, and reports stay off.

#include <cstdint>

#include "core/result.h"
#include "storage/db.h"

namespace velta::diagnostics {

enum class DiagnosticsChoice : std::uint8_t { Off = 0, On = 1, NotChosen = 2 };

inline constexpr const char* kDiagnosticsSetting = "diagnostics";

// A read failure counts as not chosen.
DiagnosticsChoice diagnostics_setting(storage::Db& db);

// The start-up step: switches reports on only when the saved choice is "on".
void restore_diagnostics_choice(storage::Db& db);

// The set_diagnostics command body: stores "on" or "off", and only after a
// successful store sets the switch. A store failure leaves the switch as it was.
Result<> store_diagnostics_choice(storage::Db& db, bool enabled);

// The get_diagnostics answer: 0 off, 1 on, 2 not chosen.
inline std::uint8_t diagnostics_choice_number(DiagnosticsChoice c) { return static_cast<std::uint8_t>(c); }

}  // namespace velta::diagnostics

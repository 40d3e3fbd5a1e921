#pragma once
// The UI language kept in the settings store ("ui_language": "fr", "en" or
// "de"): restored right after the database opens, changed by the front end.

#include <string>

#include "core/async.h"
#include "core/result.h"
#include "core/runtime.h"
#include "storage/db.h"

namespace velta::app {

class StartupState;

inline constexpr std::string_view kUiLanguageSetting = "ui_language";

// A stored known code becomes the process-wide language; a read error, an
// absent key or an unknown value leave it as it is, silently.
void load_ui_language(storage::Db& db);

// Unknown code: invalid "langue inconnue : <code as received>" (French only),
// nothing changes. Known code: the language switches at once, then the
// canonical code is stored once the database is open; a store failure is
// answered but the language stays switched for this run.
Task<Result<>> apply_ui_language(const StartupState& startup, BlockingExecutor blocking, std::string code);

}  // namespace velta::app

#pragma once
// The mail preferences in two settings: `prefs` (synced, carried to the user's other
// devices) and `prefs_local` (entries kept on this device only). The front end sees
// their union, or the device-only half, and saves one object that is split again.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"
#include "storage/db.h"

namespace velta::sync {

inline constexpr std::string_view kPrefsSetting = "prefs";
inline constexpr std::string_view kPrefsLocalSetting = "prefs_local";

// The JSON object of a setting's text; none when missing, unreadable or not an object.
std::optional<json::Object> json_object_of(const std::optional<std::string>& text);
// The setting's JSON object; none when missing, unreadable or not an object.
Result<std::optional<json::Object>> read_json_object_setting(storage::Db& db, std::string_view key);

// The synced preferences with the device-only entries merged in; none when nothing was saved.
Result<std::optional<json::Object>> load_effective_prefs(storage::Db& db);

// The device-only view: the three lists (always present) and their mutedSince entries.
Result<json::Object> load_local_prefs(storage::Db& db);

// Splits the saved object into its synced and device-only halves; both written together.
Result<> save_prefs_split(storage::Db& db, const json::Object& prefs, const json::Object* local);

// The failure of a `prefs` argument that is not an object.
AppError prefs_object_expected();

}  // namespace velta::sync

#pragma once
// The personal labels the user has defined (synced preferences, member
// "labels"), and the clean-up of label data for labels no longer defined.

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "json/value.h"
#include "storage/db.h"

namespace velta::search {

inline constexpr std::size_t kMaxLabels = 100;
inline constexpr std::size_t kMaxLabelIdBytes = 64;

// The label ids of a preferences object (at most 100, each at most 64
// bytes, in order); none when the value is not an object.
std::optional<std::vector<std::string>> label_ids_from_prefs(const json::Value& prefs);

// Every label id of the preferences' "labels" array, whatever its length or
// position; none when there is no such array.
std::optional<std::vector<std::string>> defined_label_ids(const json::Value& prefs);

// Prunes the label rows and label examples of labels absent from the whole
// "labels" array. Prunes only on preferences that were read and hold the
// array: a failed read is returned as the error, and a missing or unreadable
// setting, or one without "labels", prunes nothing (false), so a passing
// fault or a device that has not received its preferences yet never erases
// labels. Labels past the cap or with long ids are left out of training
// only; their rows and examples stay.
Result<bool> prune_undefined_labels(storage::Db& db);

}  // namespace velta::search

#pragma once
// The personal data export "corvane-export-v1": what the account service
// keeps, the directory's view of the account and what this device would
// sync, as one pretty JSON document with its keys in byte order at every
// level. The semantic vector of a mail is replaced by a word: it is no
// personal datum anyone can read.

#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "json/value.h"
#include "records/directory.h"
#include "records/sync.h"

namespace velta::veltatransfer {

inline constexpr std::string_view kExportFormat = "corvane-export-v1";
inline constexpr std::string_view kVectorPlaceholder = "empreinte numérique du sens du mail (256 valeurs), omise";

// RFC 3339 in UTC with "+00:00", and 3, 6 or 9 fraction digits only when
// the fraction is not zero, the fewest that show it exactly.
std::string export_timestamp(SystemTime t);

std::string export_document(const std::string& exported_at, std::optional<json::Value> account,
                            const std::optional<AccountView>& directory, const std::vector<Plain>& items);

}  // namespace velta::veltatransfer

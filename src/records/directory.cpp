/*
 * Parses the pending verifications from their setting's JSON text.
 */
#include "records/directory.h"

#include "json/convert.h"

namespace velta {

PendingSet pending_from_setting(std::optional<std::string_view> setting) {
    if (!setting) return {};
    auto set = json::from_text<PendingSet>(*setting);
    // A failed parse drops every entry, keeping no partial set.
    return set.ok() ? std::move(*set) : PendingSet{};
}

}  // namespace velta

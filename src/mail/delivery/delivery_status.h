#pragma once
// Reading a received delivery-status report (RFC 3464, RFC 6533) or a
// plain-text bounce: which sent message it is about and what happened to
// each recipient. Pure but for the clock of a report without a date.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "records/delivery_report.h"

namespace velta::mail {

using RecipientStatus = DeliveryRecipientReport;

struct DeliveryStatusReport {
    std::string original_message_id;         // key form
    std::vector<RecipientStatus> recipients; // never empty, one per recipient
    std::int64_t at = 0;                     // Unix seconds

    bool operator==(const DeliveryStatusReport&) const = default;
};

std::optional<DeliveryStatusReport> parse_delivery_status_report(std::string_view raw,
                                                                 const Clock& clock = system_clock());

// The first RFC 3463 code ("5.1.1") in the text, as written.
std::optional<std::string> extract_status_code(std::string_view text);
// After the first ";", trimmed, "<" and ">" removed at both ends.
std::string strip_type_prefix(std::string_view value);
// Where the quoted original of a bounce begins; the length when nowhere.
std::size_t find_quoted_original(std::string_view text);

}  // namespace velta::mail

#pragma once
// Reading a received read receipt (message disposition notification).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace velta::mail {

struct MdnReport {
    std::string message_id;  // key form, never empty
    std::string recipient;   // who read it, lower case
    std::string disposition; // "displayed", "deleted", ...
    std::int64_t at = 0;     // Unix seconds

    bool operator==(const MdnReport&) const = default;
};

// None when the bytes do not parse, hold no disposition-notification part,
// or name no message or reader. `clock` dates a receipt without a Date.
std::optional<MdnReport> parse_mdn_report(std::string_view raw, const Clock& clock = system_clock());

// "manual-action/MDN-sent-manually; displayed" -> "displayed".
std::string mdn_disposition_type(std::string_view value);

}  // namespace velta::mail

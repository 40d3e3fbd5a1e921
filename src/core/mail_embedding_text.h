#pragma once
// The text a mail's semantic vector is computed from: sender name, the
// domain of the sender address (never the full address), subject and
// snippet, one per line, absent parts left out.

#include <optional>
#include <string>
#include <string_view>

namespace velta {

std::string mail_embedding_text(std::optional<std::string_view> name,
                                std::optional<std::string_view> address,
                                std::optional<std::string_view> subject,
                                std::optional<std::string_view> snippet);

}  // namespace velta

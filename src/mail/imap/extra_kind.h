#pragma once
// Reactions and calendar replies told from a message's body structure.

#include <optional>
#include <string_view>

#include "mail/imap/response.h"

namespace velta::imap {

// "reaction" for a part disposed as reaction (anywhere in a multipart tree,
// winning over the rest), "calendar-reply" for text/calendar with
// method=reply; an enclosed message is not looked into.
std::optional<std::string_view> detect_mail_extra_kind(const BodyStructure& part);

}  // namespace velta::imap

#pragma once
// The read receipt the user agrees to send for a message: a complete
// multipart/report message with a human part (French) and the
// machine-readable disposition notification.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "mail/mime/parsed_message.h"
#include "records/account.h"

namespace velta::mail {

// `receipt_to` is parsed as a mailbox and written as its bare address; one
// that does not parse (or holds a line break) is the localized invalid
// address error. `now` is the local time with its offset.
Result<std::string> build_read_receipt(const Account& account, std::string_view receipt_to,
                                       const std::optional<std::string>& message_id,
                                       const std::optional<std::string>& subject, const ParsedDate& now);

}  // namespace velta::mail

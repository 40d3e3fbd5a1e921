#pragma once
// The reader's EmailDetail from the raw bytes of one message: headers from
// the outer message, bodies from the signed content of opaque-signed S/MIME
// mail, SVG drawings rendered or dropped, the security summary. May run gpg:
// callers run it on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "mail/detail/security_backend.h"
#include "mail/mime/parsed_message.h"
#include "records/message.h"

namespace velta::mail {

// Every attachment keeps its content. Unparsable bytes: the parse kind,
// "parse failed" (UI language).
Result<EmailDetail> message_detail_from_raw(const DetailEnv& env, std::uint32_t uid, const std::string& folder,
                                            std::string_view raw, bool seen, bool flagged);

// The same for the mail cache: attachment contents are kept only for images
// with a Content-ID, except for opaque-signed S/MIME mail. None when the
// bytes do not parse.
std::optional<EmailDetail> cache_detail_from_raw(const DetailEnv& env, std::uint32_t uid, const std::string& folder,
                                                 std::string_view raw, bool seen, bool flagged);

// Where a read receipt may be sent: none for automatic mail.
std::optional<std::string> read_receipt_address(const ParsedMessage& message);
std::vector<std::string> message_references(const ParsedMessage& message);

}  // namespace velta::mail

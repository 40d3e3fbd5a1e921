#pragma once
// Forwarded material from the raw bytes of a received message: the whole
// message as one message/rfc822 entry, or its attachments to travel again,
// as the content reader (mail/mime) tells them from the body.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/forward_send/forwarded_attachment.h"
#include "mail/mime/parsed_message.h"

namespace velta::mail {

// Never fails: bytes that do not parse give "message.eml" as an attachment
// and nothing inline.
std::vector<ForwardedAttachment> forward_attachments(std::string_view raw, bool as_attachment);

// One attachment part of a parsed message; `position` counts every part
// taken so far and names those without a file name ("piece-jointe-N").
ForwardedAttachment attachment_from_part(const MessagePart& part, std::size_t& position);

// The Content-Type value of a parsed part: type/subtype in lower case,
// "; charset=utf-8" for decoded text, then the parameters that are safe to
// repeat (name and, for text, charset dropped; names outside [A-Za-z0-9._-]
// and values outside printable ASCII dropped; values quoted when needed).
std::string part_content_type_value(std::string_view type, std::string_view subtype,
                                    const std::vector<std::pair<std::string, std::string>>& params, bool text);

// The subject made a file name: unsafe characters become spaces, white
// space runs collapse, at most 80 characters, ".eml" appended;
// "message.eml" when nothing is left.
std::string forward_file_name(const std::optional<std::string>& subject);

// The mapping forward_file_name applies to each character.
char32_t file_name_chars(char32_t c);

}  // namespace velta::mail

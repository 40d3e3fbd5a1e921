#pragma once
// What the reader shows of a parsed message: text and HTML bodies and the
// attachments, with enclosed mails described down to three levels, TNEF
// containers opened and digests rendered as one text. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/mime/parsed_message.h"
#include "records/message.h"

namespace velta::mail {

struct MessageContents {
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    std::vector<Attachment> attachments;

    bool operator==(const MessageContents&) const = default;
};

struct MessageBodies {
    std::optional<std::string> text;
    std::optional<std::string> html;
};

// include_content: false for the mail cache (only inline images referenced
// by Content-ID carry their bytes), true for the message detail.
MessageContents extract_message_contents(const ParsedMessage& message, bool include_content);
// The same for a message read only once more: the first text and HTML bodies
// are moved out of their parts instead of copied, leaving those parts empty.
MessageContents take_message_contents(ParsedMessage& message, bool include_content);

MessageBodies message_bodies(const ParsedMessage& message);
std::pair<std::string, std::string> attachment_name_and_type(const MessagePart& part);
std::optional<std::string> part_content_id(const MessagePart& part);
std::optional<AttachedMessage> attached_message_from_part(const MessagePart& part, unsigned depth);
EmailAddress email_address_from_parsed(const ParsedAddress& address);
bool is_tnef_part(std::string_view name, std::string_view mime_type);
std::string mime_type_for_file_name(std::string_view file_name);

}  // namespace velta::mail

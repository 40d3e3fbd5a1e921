#pragma once
// HTML bodies that are only the message parser's rendering of the text
// body carry nothing of their own; readers of the cache drop them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/message.h"

namespace velta::mail {

// "<html><body>", the text without CR, LF as "<br/>", "<" as "&lt;", "</body></html>".
std::string html_rendering_of_text(std::string_view text);
// Drops the HTML body when it is that rendering, here and in every enclosed mail.
void drop_generated_html_bodies(const std::optional<std::string>& body_text, std::optional<std::string>& body_html,
                                std::vector<Attachment>& attachments);

}  // namespace velta::mail

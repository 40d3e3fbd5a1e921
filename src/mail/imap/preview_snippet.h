#pragma once
// The list preview (at most 180 characters of collapsed plain text) and the
// attachment mark of a message, from what a summary fetch brings: the first
// 1024 bytes of body part 1 and the body structure. Pure; none fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mail/imap/response.h"

namespace velta::imap {

inline constexpr std::size_t kSnippetChars = 180;

// `preview`: the data of body part 1 from offset 0 (at most 1024 bytes).
std::optional<std::string> preview_snippet(std::string_view preview, const BodyStructure* structure);
// `encoding`: "base64", "quoted-printable" or anything else (no decoding).
std::optional<std::string> snippet_from_body(std::string_view body, std::string_view encoding, bool html,
                                             std::string_view charset);
// A part disposed as "attachment", here or in a child multipart (an
// enclosed message is not looked into).
bool part_tree_has_attachment(const BodyStructure& part);
// A raw multipart body cut anywhere, read part by part; at most five levels.
std::optional<std::string> multipart_preview_snippet(std::string_view preview, unsigned depth);
// The first line of a part header block beginning with `name` (lower case,
// no colon): the text after its colon, trimmed and lower-cased.
std::string part_header_value(std::string_view block, std::string_view name);

}  // namespace velta::imap

#pragma once
// The plain text that the search index stores for an HTML body: scripts,
// styles and tags dropped, references decoded, currency marks as words.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velta::storage {

std::string db_html_to_search_text(std::string_view html);
// The start of db_html_to_search_text(html), holding at least `min_chars`
// code points when the whole text has that many (else the whole text): only
// a leading part of the HTML is converted when its text is provably the
// start of the whole one.
std::string db_html_to_search_text_head(std::string_view html, std::size_t min_chars);

// A plain-text rendering of an HTML body for reading: the same tag and
// reference core, block elements and line breaks as line feeds.
std::string html_to_plain_text(std::string_view html);

// The body of a mail's search document: the text body, else the HTML body
// as plain text, else none.
std::optional<std::string> search_body_text(const std::optional<std::string>& body_text,
                                            const std::optional<std::string>& body_html);

}  // namespace velta::storage

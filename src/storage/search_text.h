#pragma once
// The plain text that the search index stores for an HTML body: scripts,
// styles and tags dropped, references decoded, currency marks as words.

#include <string>
#include <string_view>

namespace velta::storage {

std::string db_html_to_search_text(std::string_view html);

}  // namespace velta::storage

#pragma once
// The parser pass over bridged mail HTML: the text is parsed as a browser
// would and written back with only allowlisted elements and attributes. No
// event handler, no scripting or frame element, no form target, no
// navigation by itself and no reference that would load anything from the
// network survives, whatever the quoting or the markup's faults.

#include <string>
#include <string_view>

namespace velta::bridge {

std::string html_allowlist(std::string_view html);

// CSS text (a style element's or attribute's) without remote url(),
// @import, image-set() or expression().
std::string css_without_remote(std::string_view css);

}  // namespace velta::bridge

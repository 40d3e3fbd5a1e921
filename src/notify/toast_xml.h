#pragma once
// The XML document of one toast notification (the ToastGeneric template)
// for a title and a body line. Linux shows notices through libnotify,
// whose markup escaping plays the part of the XML escaping here.

#include <string>
#include <string_view>

namespace velta::notify {

std::string build_toast_xml(std::string_view title, std::string_view body);

}  // namespace velta::notify

/*
 * Builds the toast's XML, escaping title and body so that characters such as < and & stay text.
 */
#include "notify/toast_xml.h"

#include "core/xml_escape.h"

namespace velta::notify {

std::string build_toast_xml(std::string_view title, std::string_view body) {
    std::string out = R"(<toast launch="open"><visual><binding template="ToastGeneric"><text>)";
    out += xml_escape(title);
    out += "</text><text>";
    out += xml_escape(body);
    out += "</text></binding></visual></toast>";
    return out;
}

}  // namespace velta::notify

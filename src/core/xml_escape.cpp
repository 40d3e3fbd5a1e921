/*
 * Copies the text in one pass, so an entity just written is not read again: a&b gives a&amp;b.
 * Bytes of multi-byte UTF-8 characters match no case and pass through.
 */
#include "core/xml_escape.h"

namespace velta {

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace velta

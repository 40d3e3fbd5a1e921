/*
 * Writes text and lists of text as JSON; the list writer passes its items through the same
 * quoting, so both escape alike.
 */
#include "platform/shell/json_text.h"

#include <fmt/format.h>

namespace velta::platform {

std::string json_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // Runs that need no escape are copied whole: answers of a megabyte go
    // through here on their way to the page.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that the bytes of a UTF-8 sequence (0x80 and up) do not compare below 0x20
        // and stay in the run.
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        // The next run starts after the escaped byte: in a"b the quote at 1 sends out a, run
        // becomes 2, and b leaves with the last append.
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: out += fmt::format("\\u{:04x}", c);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
    return out;
}

std::string json_string_array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += json_quote(items[i]);
    }
    out += ']';
    return out;
}

}  // namespace velta::platform

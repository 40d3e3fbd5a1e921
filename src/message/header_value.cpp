#include "message/header_value.h"

#include "core/ascii_case.h"
#include "text/utf8_lossy.h"

namespace velta::imap {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

// Read in place: only the pieces of the value are made valid UTF-8. Each
// piece starts and ends next to an ASCII byte (or the block's ends), so this
// gives what replacing the whole block first would.
std::string header_value(std::string_view block, std::string_view name) {
    std::string out;
    bool current = false;
    std::size_t pos = 0;
    while (pos <= block.size()) {
        std::size_t nl = block.find('\n', pos);
        if (nl == std::string_view::npos) nl = block.size();
        std::string_view line = block.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (current && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            out += ' ';
            mail::append_utf8_lossy(out, trim(line));
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            current = false;
            continue;
        }
        current = ascii_iequals(trim(line.substr(0, colon)), name);
        if (current) mail::append_utf8_lossy(out, trim(line.substr(colon + 1)));
    }
    return out;
}

}  // namespace velta::imap

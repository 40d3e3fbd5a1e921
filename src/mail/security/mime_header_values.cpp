/*
 * Walks the header block line by line and collects the value of each line whose name matches
 * without regard to ASCII case, adding folded lines after a single space. An empty line does not
 * stop the walk, so a body passed along would be searched too.
 */
#include "mail/security/mime_header_values.h"

#include "text/utf8_lossy.h"
#include "text/unicode_text.h"
#include "core/ascii_case.h"

namespace velta::mail {
namespace {

std::string_view trim(std::string_view s) { return trim_unicode_space(s); }

}  // namespace

std::vector<std::string> mime_header_values(std::string_view header_block, std::string_view name) {
    // The loop's views point into this string, so it has to live until the loop ends.
    const std::string text = utf8_lossy(header_block);
    std::vector<std::string> values;
    bool continuing = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            // The flag is set only after a value was added, so back() has an element; folded lines
            // of other headers are skipped.
            if (continuing) {
                values.back().push_back(' ');
                values.back().append(trim(line));
            }
            continue;
        }
        continuing = false;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (ascii_iequals(trim(line.substr(0, colon)), name)) {
            values.emplace_back(trim(line.substr(colon + 1)));
            continuing = true;
        }
    }
    return values;
}

}  // namespace velta::mail

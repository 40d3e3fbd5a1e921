/*
 * Joins the present parts with line breaks, after cutting the address down to its domain.
 */
#include "core/mail_embedding_text.h"

namespace velta {

std::string mail_embedding_text(std::optional<std::string_view> name,
                                std::optional<std::string_view> address,
                                std::optional<std::string_view> subject,
                                std::optional<std::string_view> snippet) {
    std::optional<std::string_view> domain;
    if (address) {
        auto at = address->find('@');
        if (at != std::string_view::npos) {
            std::string_view rest = address->substr(at + 1);
            domain = rest.substr(0, rest.find('@'));
        }
    }
    std::string out;
    bool first = true;
    for (const auto& part : {name, domain, subject, snippet}) {
        // Only absent parts are skipped; a present but empty one still takes a line.
        if (!part) continue;
        if (!first) out += '\n';
        out += *part;
        first = false;
    }
    return out;
}

}  // namespace velta

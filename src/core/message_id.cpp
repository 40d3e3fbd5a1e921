/*
 * Trims, strips the brackets, then trims again for blanks inside them: "< a@b >" also gives "a@b".
 */
#include "core/message_id.h"

#include "core/unicode_trim.h"

namespace velta {

std::string normalize_message_id(std::string_view id) {
    std::string_view s = trim_unicode_whitespace(id);
    while (!s.empty() && s.front() == '<') s.remove_prefix(1);
    while (!s.empty() && s.back() == '>') s.remove_suffix(1);
    return std::string(trim_unicode_whitespace(s));
}

}  // namespace velta

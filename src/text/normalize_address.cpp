/*
 * Cuts the address out of a display form and folds it for comparison, so "Ann <X@Y>" gives "x@y".
 * Bytes outside A-Z, including those of non-ASCII letters, keep their value.
 */
#include "text/normalize_address.h"

#include "core/unicode_trim.h"

namespace velta::mail {

std::string normalize_address(std::string_view address) {
    std::string_view s = address;
    const auto lt = s.rfind('<');
    const auto gt = s.rfind('>');
    // A missing bracket or a ">" before the "<" leaves the whole text in place.
    if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt) s = s.substr(lt + 1, gt - lt - 1);
    std::string out(trim_unicode_whitespace(s));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace velta::mail

/*
 * Cuts a header value at its first ";", then trims it, then strips angle brackets, so blanks
 * inside the brackets stay: "< a >; x=1" gives " a ".
 */
#include "message/header_param.h"

#include "core/unicode_trim.h"

namespace velta::mail {

std::string strip_param_and_brackets(std::string_view value) {
    std::string_view v = value.substr(0, value.find(';'));
    v = trim_unicode_whitespace(v);
    while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
    return std::string(v);
}

}  // namespace velta::mail

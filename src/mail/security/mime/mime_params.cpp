/*
 * Splits a header value into its main value and the parameter list from parse_header_params;
 * lookups scan that list in order, so the first of several equal names wins.
 */
#include "mail/security/mime/mime_params.h"

#include "core/unicode_trim.h"
#include "mail/mime/header_params.h"

namespace velta::mail {

namespace {
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}
}  // namespace

std::optional<std::string_view> MimeParams::get(std::string_view name) const {
    for (const auto& [n, v] : params)
        if (n == name) return std::string_view(v);
    return std::nullopt;
}

MimeParams parse_mime_params(std::string_view header_value) {
    MimeParams out;
    // Without a semicolon find gives npos, and substr then takes the whole value.
    out.value = lower(trim_unicode_whitespace(header_value.substr(0, header_value.find(';'))));
    out.params = parse_header_params(header_value);
    return out;
}

std::optional<std::string> find_boundary_param(const MimeParams& p) {
    for (const auto& [name, value] : p.params)
        if (name == "boundary") return value;
    return std::nullopt;
}

}  // namespace velta::mail

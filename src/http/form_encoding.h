#pragma once
// Percent-encodings of the HTTP client: the application/x-www-form-urlencoded
// serializer of the WHATWG URL standard (token forms, authorization URLs) and
// the escaping of one URL path segment.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velta::http {

// Ordered (name, value) pairs; the order is the order on the wire.
using Form = std::vector<std::pair<std::string, std::string>>;

// ASCII letters, digits and "*-._" unchanged, a space as "+", every other
// byte as "%" and two upper-case hexadecimal digits.
void append_form_component(std::string& out, std::string_view text);
// name=value pairs joined by "&".
std::string form_urlencode(const Form& form);

// ASCII letters, digits and "-._~" unchanged, every other byte as "%XX".
void encode_path_segment(std::string_view text, std::string& out);
std::string encode_path_segment(std::string_view text);

}  // namespace velta::http

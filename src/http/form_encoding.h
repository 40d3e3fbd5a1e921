#pragma once
// Percent-encodings of the HTTP client: the application/x-www-form-urlencoded
// serializer of the WHATWG URL standard (token forms, authorization URLs) and
// the escapings of URL path segments and query components.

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

// An identifier or address placed in a path as exactly one segment: the
// characters a segment may hold (unreserved, sub-delimiters, ":" and "@")
// unchanged, every other byte (among them "/", "?", "#", "%" and the blank)
// as "%XX", so that no value can add a segment, a query or a fragment; a
// value of "." or ".." alone is escaped whole.
std::string encode_path_parameter(std::string_view text);

// A query component: only the unreserved characters (ASCII letters, digits
// and "-._~") unchanged, every other byte as "%XX".
std::string percent_encode_component(std::string_view text);

}  // namespace velta::http

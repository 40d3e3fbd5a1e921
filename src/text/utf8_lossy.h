#pragma once
// Bytes read as UTF-8: each maximal ill-formed subsequence becomes U+FFFD,
// as the WHATWG UTF-8 decoder does.

#include <string>
#include <string_view>

namespace velta::mail {

bool is_valid_utf8_text(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);
// The same, taking the bytes: valid UTF-8 comes back as it is, not copied.
std::string utf8_lossy_moved(std::string bytes);
// Appends utf8_lossy(bytes) to `out`.
void append_utf8_lossy(std::string& out, std::string_view bytes);
// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

}  // namespace velta::mail

#pragma once
// Fuzz entry of the URL reader; see mail/mime/fuzz_entries.h. It aborts when
// reading a URL's written form gives another host.

#include <string_view>

namespace velta::http::fuzz {

void url(std::string_view bytes);

}  // namespace velta::http::fuzz

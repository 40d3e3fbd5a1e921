#pragma once
// The text of OpenSSL's most recent error, or `fallback` when it left none.
// Clears the error queue.

#include <string>

namespace velta::tls {

std::string openssl_error_text(const std::string& fallback);

}  // namespace velta::tls

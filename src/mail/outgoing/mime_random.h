#pragma once
// The random and dated pieces of an outgoing message.

#include <chrono>
#include <string>

namespace velta::mail {

// 40 random letters and digits.
std::string mime_boundary();
// A version 4 UUID as 32 lowercase hexadecimal digits without hyphens.
std::string uuid_v4_hex();
// RFC 5322 date in UTC: "Thu, 17 Dec 2026 02:24:18 +0000".
std::string rfc5322_date(std::chrono::system_clock::time_point t);

}  // namespace velta::mail

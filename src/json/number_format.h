#pragma once
// Number texts as the JSON writer produces them: integers in plain decimal,
// floating-point numbers in their shortest round-trip form with a fraction or
// an exponent always present ("1.0", "1e21", "1.5e-7").

#include <cstdint>
#include <string>

namespace velta::json {

void append_uint(std::string& out, std::uint64_t v);
void append_int(std::string& out, std::int64_t v);
// Non-finite values are the caller's concern (written as null).
void append_double(std::string& out, double v);
void append_float(std::string& out, float v);

std::string format_double(double v);

}  // namespace velta::json

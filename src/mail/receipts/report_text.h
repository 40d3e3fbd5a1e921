#pragma once
// Small text steps shared by the receipt and delivery-report readers.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velta::mail {

// CRLF -> LF, then LF + space and LF + tab -> one space.
std::string unfold_report_text(std::string_view text);
// "\r\n" -> "\n" only.
std::string crlf_to_lf(std::string_view text);
// Pieces between "\n" (the last piece need not end in one).
std::vector<std::string_view> report_lines(std::string_view text);
// The text after the last ";", trimmed, with "<" and ">" removed at both ends.
std::string after_last_semicolon(std::string_view value);
// A part body as text: bytes that are not UTF-8 get U+FFFD.
std::string part_text(std::string_view body);

}  // namespace velta::mail

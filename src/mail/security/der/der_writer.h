#pragma once
// The DER writer: every call returns one complete element; constructed
// elements are made by concatenating parts that are already encoded.

#include <cstdint>
#include <vector>

#include "mail/security/der/der_element.h"

namespace velta::mail {

std::vector<std::uint8_t> der_write_tlv(std::uint8_t tag, ByteView content);
// One unsigned value in base 128, most significant group first.
void der_base128_append(std::vector<std::uint8_t>& buffer, std::uint64_t value);
std::vector<std::uint8_t> der_write_sequence(const std::vector<std::vector<std::uint8_t>>& parts);
// SET OF: the parts sorted byte-wise (a prefix first), as DER orders them.
std::vector<std::uint8_t> der_write_set_of(std::vector<std::vector<std::uint8_t>> parts);
// 02 01 00, the CMS version number 0.
std::vector<std::uint8_t> der_integer_zero();

}  // namespace velta::mail

#pragma once
// One byte string in the compact binary encoding of transfer packages: an
// unsigned LEB128 length, then the bytes.

#include <cstdint>
#include <vector>

#include "mail/security/der/der_element.h"

namespace velta::mail {

void write_len_prefixed_bytes(std::vector<std::uint8_t>& out, ByteView bytes);

}  // namespace velta::mail

#pragma once
// The comparison code both devices of a pairing show: eleven characters,
// two groups of five Crockford base32 characters joined by "-", from the
// SHA-256 of a label, the X25519 key and then the ML-KEM key. Replaced keys
// on the way give another code.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "records/directory.h"

namespace velta::transfer {

std::string pairing_code(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);
// The code of the decoded "x25519" (first) and "mlkem768" (second); no
// length is checked here.
Result<std::string> pairing_code_from_b64(const EphPub& eph);

// Appends the comparable form of a typed code to `out` (not cleared first):
// ASCII letters and digits only, letters in upper case, I and L as 1 and O
// as 0, as people misread them off a screen; everything else is dropped.
void normalize_pairing_code(std::string_view typed, std::string& out);

}  // namespace velta::transfer

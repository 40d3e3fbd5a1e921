#pragma once
// RC2-CBC for the certificate bags of legacy PKCS#12 files. The cipher
// lives only in OpenSSL's legacy provider, which is loaded into a library
// context of its own and never into the process-wide one.

#include <cstdint>
#include <optional>
#include <vector>

#include "mail/security/der/der_element.h"

namespace velta::mail {

// Raw CBC decryption (padding left in place) with an effective key size of
// 8 bits per key byte; none when the provider or the cipher is unavailable.
std::optional<std::vector<std::uint8_t>> rc2_cbc_decrypt_raw(ByteView key, ByteView iv, ByteView ciphertext);

}  // namespace velta::mail

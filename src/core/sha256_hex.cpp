/*
 * Hashes with OpenSSL's one-shot digest call and writes the bytes as hexadecimal text; a SHA-256
 * digest has 32 bytes, hence 64 digits.
 */
#include "core/sha256_hex.h"

#include <openssl/evp.h>

#include <array>

namespace velta {

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha256(), nullptr) != 1) return {};
    return lower_hex(std::span(md.data(), len));
}

std::string lower_hex(std::span<const unsigned char> digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest.size());
    for (unsigned char b : digest) {
        // High half first, so 0xA3 gives "a3" and 0x05 keeps its zero as "05".
        hex += kHex[b >> 4];
        hex += kHex[b & 0xF];
    }
    return hex;
}

}  // namespace velta

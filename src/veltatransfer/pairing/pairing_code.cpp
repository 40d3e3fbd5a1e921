/*
 * Turns two public keys into a short code for people to compare, and brings typed codes into a
 * comparable form. The base64 variant decodes both keys and hands them to the raw one, so the same
 * key bytes give the same code either way.
 */
#include "veltatransfer/pairing/pairing_code.h"

#include <string_view>
#include <vector>

#include "veltatransfer/identity/base64_text.h"
#include "veltatransfer/pqc/symmetric.h"

namespace velta::transfer {

// Both devices must pass the same key first: swapped arguments hash to another code.
std::string pairing_code(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    static constexpr std::string_view kLabel = "vltr-pairing-v1";
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::vector<std::uint8_t> input(kLabel.begin(), kLabel.end());
    input.insert(input.end(), first.begin(), first.end());
    input.insert(input.end(), second.begin(), second.end());
    const auto digest = sha256_digest(input);
    // The first 50 bits, most significant first, five at a time.
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 7; ++i) bits = (bits << 8) | digest[i];
    // Seven bytes hold 56 bits; dropping the low 6 leaves the 50 that ten characters need.
    bits >>= 6;
    std::string code(11, '-');
    for (std::size_t i = 0; i < 10; ++i) {
        const auto index = static_cast<std::size_t>((bits >> (5 * (9 - i))) & 31);
        // Character 0 takes bits 49 to 45, character 9 bits 4 to 0. From the sixth on, positions
        // shift by one, so the "-" at index 5 stays.
        code[i < 5 ? i : i + 1] = kAlphabet[index];
    }
    return code;
}

Result<std::string> pairing_code_from_b64(const EphPub& eph) {
    VELTA_ASSIGN_OR_RETURN(auto x25519, decode_base64_text(eph.x25519));
    VELTA_ASSIGN_OR_RETURN(auto mlkem, decode_base64_text(eph.mlkem768));
    return pairing_code(x25519, mlkem);
}

void normalize_pairing_code(std::string_view typed, std::string& out) {
    for (const char raw : typed) {
        char c = raw;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        const bool digit = c >= '0' && c <= '9';
        const bool letter = c >= 'A' && c <= 'Z';
        if (!digit && !letter) continue;  // bytes of non-ASCII characters are never letters here
        if (c == 'I' || c == 'L') c = '1';
        if (c == 'O') c = '0';
        // The "-" was dropped above, so a code from pairing_code needs this pass too before a
        // comparison.
        out += c;
    }
}

}  // namespace velta::transfer

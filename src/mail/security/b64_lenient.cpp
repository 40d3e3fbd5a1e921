/*
 * Decodes base64 through a 256-entry table, strictly or with some tolerance. The lenient decoder
 * strips white space and then makes at most two strict attempts, so a stray character still makes
 * the result empty.
 */
#include "mail/security/b64_lenient.h"

#include <array>
#include <string>

namespace velta::mail {
namespace {

// Built at compile time; -1 marks every byte outside the alphabet, "=" included.
constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& x : t) x = -1;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::optional<std::vector<std::uint8_t>> b64_decode_exact(std::string_view text, bool padded) {
    std::size_t data_len = text.size();
    if (padded) {
        if (text.size() % 4 != 0) return std::nullopt;
        std::size_t pad = 0;
        // At most two "=" are taken off, so in "Q===" one stays in the data and fails the table
        // lookup.
        while (pad < 2 && data_len > 0 && text[data_len - 1] == '=') {
            --data_len;
            ++pad;
        }
    }
    // One character left over carries 6 bits, too few for a byte.
    if (data_len % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(data_len / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_len; ++i) {
        const std::int8_t d = kTable[static_cast<unsigned char>(text[i])];
        if (d < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            // Only bits not yet written stay in `acc`, which the final test relies on: "QQ=="
            // gives 65 and leaves 0, "QR==" leaves 1 and fails.
            acc &= (1u << bits) - 1;
        }
    }
    if (acc != 0) return std::nullopt;  // non-zero trailing bits
    return out;
}

std::vector<std::uint8_t> b64_decode_lenient(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') clean.push_back(c);
    if (auto out = b64_decode_exact(clean, true)) return std::move(*out);
    std::string_view shorter = clean;
    if (!shorter.empty() && shorter.back() == '=') shorter.remove_suffix(1);
    if (auto out = b64_decode_exact(shorter, false)) return std::move(*out);
    return {};
}

}  // namespace velta::mail

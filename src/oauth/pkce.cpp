#include "oauth/pkce.h"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace velta::oauth {

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string s256_challenge(std::string_view verifier) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &len, EVP_sha256(), nullptr);
    return base64url_encode(std::span<const std::uint8_t>(digest.data(), len));
}

namespace {

template <std::size_t N>
Result<std::string> random_text(const RandomFill& fill) {
    std::array<std::uint8_t, N> raw{};
    auto filled = fill(raw);
    if (!filled.ok()) {
        OPENSSL_cleanse(raw.data(), raw.size());
        return std::move(filled).error();
    }
    std::string text = base64url_encode(raw);
    OPENSSL_cleanse(raw.data(), raw.size());
    return text;
}

}  // namespace

Result<PkcePair> generate_pkce(const RandomFill& fill) {
    auto verifier = random_text<32>(fill);
    if (!verifier.ok()) return std::move(verifier).error();
    PkcePair pair;
    pair.verifier = std::move(verifier).value();
    pair.challenge = s256_challenge(pair.verifier);
    return pair;
}

Result<std::string> generate_state(const RandomFill& fill) { return random_text<16>(fill); }

}  // namespace velta::oauth

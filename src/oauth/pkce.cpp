/*
 * Turns bytes from the given random source into base64url text for the verifier and the state, and
 * hashes the verifier into its challenge.
 */
#include "oauth/pkce.h"

#include "core/base64.h"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace velta::oauth {

std::string s256_challenge(std::string_view verifier) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &len, EVP_sha256(), nullptr);
    return base64url_nopad_encode(std::span<const std::uint8_t>(digest.data(), len));
}

namespace {

// N bytes give 8N/6 characters, rounded up: 32 give 43 and 16 give 22.
template <std::size_t N>
Result<std::string> random_text(const RandomFill& fill) {
    std::array<std::uint8_t, N> raw{};
    auto filled = fill(raw);
    if (!filled.ok()) {
        // A failed fill may have written some bytes already, so they are cleared on this path too.
        OPENSSL_cleanse(raw.data(), raw.size());
        return std::move(filled).error();
    }
    std::string text = base64url_nopad_encode(raw);
    OPENSSL_cleanse(raw.data(), raw.size());
    return text;
}

}  // namespace

Result<PkcePair> generate_pkce(const RandomFill& fill) {
    auto verifier = random_text<32>(fill);
    if (!verifier.ok()) return std::move(verifier).error();
    PkcePair pair;
    pair.verifier = std::move(verifier).value();
    // The hash covers the 43 characters of text, not the 32 raw bytes, because the server hashes
    // the verifier as it receives it.
    pair.challenge = s256_challenge(pair.verifier);
    return pair;
}

Result<std::string> generate_state(const RandomFill& fill) { return random_text<16>(fill); }

}  // namespace velta::oauth

/*
 * Computes the SHA-256 and SHA-512 of a payload as lower-case hex and compares such digests with
 * those listed in a manifest.
 */
#include "veltatransfer/package/checksums.h"

#include <openssl/evp.h>

#include <array>
#include <future>

namespace velta::transfer {

namespace {

std::string digest_hex(const EVP_MD* md, std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2);
    // EVP_Digest sets len, so 32 digest bytes give 64 characters and 64 give 128.
    for (unsigned int i = 0; i < len; ++i) {
        hex.push_back(kHex[out[i] >> 4]);
        hex.push_back(kHex[out[i] & 15]);
    }
    return hex;
}

}  // namespace

ChecksumMap transfer_file_checksums(std::span<const std::uint8_t> bytes) {
    // The two digests of a large payload side by side: each is one pass over memory.
    if (bytes.size() >= (std::size_t{4} << 20)) {
        // Starts at 4'194'304 bytes. The lambda copies the span, not the payload, which must stay
        // valid until get() returns below.
        auto sha512 = std::async(std::launch::async, [bytes] { return digest_hex(EVP_sha512(), bytes); });
        std::string sha256 = digest_hex(EVP_sha256(), bytes);
        return {{"sha256", std::move(sha256)}, {"sha512", sha512.get()}};
    }
    return {{"sha256", digest_hex(EVP_sha256(), bytes)}, {"sha512", digest_hex(EVP_sha512(), bytes)}};
}

bool checksums_match(const ChecksumMap& manifest, const ChecksumMap& computed) {
    if (!manifest.contains("sha256") || !manifest.contains("sha512")) return false;
    // Walks the manifest's names, so one that was not computed fails the match, while extra
    // computed digests are ignored. The comparison is exact, so upper-case hex does not match.
    for (const auto& [name, value] : manifest) {
        auto it = computed.find(name);
        if (it == computed.end() || it->second != value) return false;
    }
    return true;
}

}  // namespace velta::transfer

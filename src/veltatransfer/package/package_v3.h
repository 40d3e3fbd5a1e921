#pragma once
// The version-3 records: the binary header with its recipient blocks and
// signature, and the payload container inside the encryption.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace velta::transfer {

struct RecipientBlockV3 {
    std::string fingerprint;
    std::vector<std::uint8_t> eph_x25519;
    std::vector<std::uint8_t> mlkem_ct;
    std::vector<std::uint8_t> wrap_nonce;
    std::vector<std::uint8_t> wrapped_cek;
};

struct DualSigV3 {
    std::vector<std::uint8_t> ed25519;
    std::vector<std::uint8_t> mldsa65;
};

struct HeaderV3 {
    std::string sender_email;
    std::string sender_fingerprint;
    std::vector<std::uint8_t> sender_x25519;
    std::vector<std::uint8_t> sender_mlkem768;
    std::vector<std::uint8_t> sender_ed25519;
    std::vector<std::uint8_t> sender_mldsa65;
    std::vector<std::uint8_t> sender_self_sig;
    std::vector<RecipientBlockV3> recipients;
    std::array<std::uint8_t, 12> payload_nonce{};
    std::array<std::uint8_t, 32> payload_sha256{};
    std::optional<DualSigV3> sig;

    void encode(std::vector<std::uint8_t>& out) const;
    // The description of the first fault on failure; trailing bytes ignored.
    static Result<HeaderV3> decode(std::span<const std::uint8_t> bytes);
};

// The manifest fields and the payload itself.
struct PayloadV3 {
    std::uint32_t version = 1;
    std::string created_at;
    std::string filename;
    bool is_archive = false;
    std::optional<std::vector<std::string>> original_files;
    std::map<std::string, std::string> checksums;
    std::vector<std::uint8_t> data;

    // Appends to `out`; reserves for `data` once.
    void encode(std::vector<std::uint8_t>& out) const;
    static Result<PayloadV3> decode(std::span<const std::uint8_t> bytes);
    // The same, with `data` taken out of the container's own buffer in place
    // (no second copy of a large payload).
    static Result<PayloadV3> decode_moved(std::vector<std::uint8_t>&& container);
};

// SHA-256 of the header encoded again without its signature.
std::array<std::uint8_t, 32> header_v3_digest(const HeaderV3& header);

}  // namespace velta::transfer

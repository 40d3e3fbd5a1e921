#pragma once
// Public keys and secret seeds of transfer identities, the recipient blocks
// of a transfer-package header, and key backups. Keys, signatures and
// fingerprints stay texts exactly as received: the features that use them
// decode and check them.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace velta {

struct SigningKeys {
    std::string ed25519;  // base64
    std::string mldsa65;  // base64

    bool operator==(const SigningKeys&) const = default;
};

struct EncryptionKeys {
    std::string x25519;    // base64
    std::string mlkem768;  // base64

    bool operator==(const EncryptionKeys&) const = default;
};

// The published form of an identity.
struct PublicBundle {
    std::string email;
    std::string fingerprint;
    EncryptionKeys encryption;
    SigningKeys signing;
    std::string self_sig;  // base64

    bool operator==(const PublicBundle&) const = default;
};

// The key material of one recipient in a transfer-package header.
struct RecipientBlock {
    std::string fingerprint;
    std::string eph_x25519;
    std::string mlkem_ct;
    std::string wrap_nonce;
    std::string wrapped_cek;

    bool operator==(const RecipientBlock&) const = default;
};

// The secret seeds an identity is rebuilt from; sizes are checked there.
struct IdentitySeeds {
    std::string email;
    std::string created_at;
    std::vector<std::uint8_t> x25519;
    std::vector<std::uint8_t> mlkem;
    std::vector<std::uint8_t> ed25519;
    std::vector<std::uint8_t> mldsa;

    bool operator==(const IdentitySeeds&) const = default;
};

// The content of an opened key backup.
struct BackupPayload {
    std::vector<IdentitySeeds> identities;

    bool operator==(const BackupPayload&) const = default;
};

template <>
struct json::Record<SigningKeys> {
    static constexpr std::string_view name = "SigningKeys";
    static constexpr auto fields = std::tuple{
        json::required("ed25519", &SigningKeys::ed25519),
        json::required("mldsa65", &SigningKeys::mldsa65),
    };
};

template <>
struct json::Record<EncryptionKeys> {
    static constexpr std::string_view name = "EncryptionKeys";
    static constexpr auto fields = std::tuple{
        json::required("x25519", &EncryptionKeys::x25519),
        json::required("mlkem768", &EncryptionKeys::mlkem768),
    };
};

template <>
struct json::Record<PublicBundle> {
    static constexpr std::string_view name = "PublicBundle";
    static constexpr auto fields = std::tuple{
        json::required("email", &PublicBundle::email),
        json::required("fingerprint", &PublicBundle::fingerprint),
        json::required("encryption", &PublicBundle::encryption),
        json::required("signing", &PublicBundle::signing),
        json::required("selfSig", &PublicBundle::self_sig),
    };
};

template <>
struct json::Record<RecipientBlock> {
    static constexpr std::string_view name = "RecipientBlock";
    static constexpr auto fields = std::tuple{
        json::required("fingerprint", &RecipientBlock::fingerprint),
        json::required("ephX25519", &RecipientBlock::eph_x25519),
        json::required("mlkemCt", &RecipientBlock::mlkem_ct),
        json::required("wrapNonce", &RecipientBlock::wrap_nonce),
        json::required("wrappedCek", &RecipientBlock::wrapped_cek),
    };
};

template <>
struct json::Record<IdentitySeeds> {
    static constexpr std::string_view name = "IdentitySeeds";
    static constexpr auto fields = std::tuple{
        json::required("email", &IdentitySeeds::email),
        json::required("createdAt", &IdentitySeeds::created_at),
        json::required("x25519", &IdentitySeeds::x25519),
        json::required("mlkem", &IdentitySeeds::mlkem),
        json::required("ed25519", &IdentitySeeds::ed25519),
        json::required("mldsa", &IdentitySeeds::mldsa),
    };
};

template <>
struct json::Record<BackupPayload> {
    static constexpr std::string_view name = "BackupPayload";
    static constexpr auto fields = std::tuple{
        json::required("identities", &BackupPayload::identities),
    };
};

}  // namespace velta

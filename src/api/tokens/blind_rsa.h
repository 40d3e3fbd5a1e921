#pragma once
// RSA blind signatures, variant RSABSSA-SHA384-PSS-Deterministic of RFC
// 9474: the message is used as it is (its randomness is the caller's), PSS
// with SHA-384, MGF1-SHA-384 and a 48-byte salt. Only the client side is
// here: blinding a message for the issuer's key, and unblinding and
// checking what the issuer signed. OpenSSL has no API for it, so it is
// written over its big numbers; no step's sequence of operations depends on
// a secret (the blinding factor's power follows the public exponent, its
// inverse is OpenSSL's constant-time inversion).

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace velta::api {

// The scheme's failures; their texts are fixed (they end log lines).
enum class BlindRsaError {
    InternalError,           // "Internal Error"
    UnsupportedParameters,   // "Unsupported parameters"
    VerificationFailed,      // "Verification failed"
    EncodingError,           // "Encoding error"
    InvalidKey,              // "Invalid key"
    IncompatibleParameters,  // "Incompatible parameters"
};
std::string_view blind_rsa_error_text(BlindRsaError e);

template <class T>
using BlindResult = std::variant<T, BlindRsaError>;

// Fills the span with random bytes or fails; tests hand in fixed bytes.
using RandomFill = std::function<Result<>(std::span<std::uint8_t>)>;
// The kernel's random source.
RandomFill system_random_fill();

// The issuer's RSA public key (2048 to 4096 bits, e = 3 or 65537).
class IssuerKey {
public:
    ~IssuerKey();
    IssuerKey(IssuerKey&&) noexcept;
    IssuerKey& operator=(IssuerKey&&) noexcept;

    std::size_t modulus_bytes() const;

    struct Impl;  // OpenSSL's key and numbers, in the source only

private:
    friend BlindResult<IssuerKey> issuer_key_from_der(std::span<const std::uint8_t> spki);
    friend struct BlindRsaOps;
    explicit IssuerKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A SubjectPublicKeyInfo of rsaEncryption, checked against the limits
// (UnsupportedParameters); unreadable: InvalidKey.
BlindResult<IssuerKey> issuer_key_from_der(std::span<const std::uint8_t> spki);

// The issuer publishes an RSASSA-PSS SubjectPublicKeyInfo; this rebuilds
// the same key under rsaEncryption without parsing the outer structures,
// then reads and checks it.
BlindResult<IssuerKey> rewrap_pss_public_key(std::span<const std::uint8_t> der);

struct Blinded {
    std::vector<std::uint8_t> blinded_message;  // modulus length
    std::vector<std::uint8_t> inverse;          // r^-1 mod n, modulus length: the unblinding secret
};

// Draws the salt (48 bytes), then r below n, from `random`; a failing
// random source is InternalError.
BlindResult<Blinded> blind(const IssuerKey& key, std::span<const std::uint8_t> message, const RandomFill& random);
// The same for a batch, in order (salt and r of each message in turn), with
// one shared inversion for all the blinding factors.
BlindResult<std::vector<Blinded>> blind_batch(const IssuerKey& key, const std::vector<std::vector<std::uint8_t>>& messages,
                                              const RandomFill& random);

// Unblinds the issuer's answer and verifies it as an RSASSA-PSS signature
// of the message: a wrong length is UnsupportedParameters, a signature that
// does not check VerificationFailed.
BlindResult<std::vector<std::uint8_t>> finalize(const IssuerKey& key, std::span<const std::uint8_t> message,
                                               std::span<const std::uint8_t> blind_signature,
                                               std::span<const std::uint8_t> inverse);

// RSASSA-PSS (SHA-384, MGF1-SHA-384, salt 48) verification through OpenSSL.
bool verify_pss_signature(const IssuerKey& key, std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t> signature);

}  // namespace velta::api

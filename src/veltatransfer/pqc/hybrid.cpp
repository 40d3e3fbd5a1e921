/*
 * Combines a classical and a lattice primitive in every operation, so that encryption and
 * signatures rest on both. Key generation fills the seeds and derives the public halves from them,
 * the same way a stored seed is turned back into public keys. Encapsulation and decapsulation each
 * obtain two shared secrets and meet in one derivation function, which is what makes their keys
 * equal. A dual signature is two independent signatures over the same bytes, and verification
 * demands both.
 */
#include "veltatransfer/pqc/hybrid.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "core/ui_language.h"
#include "veltatransfer/pqc/symmetric.h"

namespace velta::transfer {

namespace {

// Goes into every derived key, so both devices must use the same bytes; a changed label makes the
// two sides derive different keys.
constexpr std::string_view kHybridInfo = "vltr-v2-hybrid-kem";

AppError text_error(std::string_view fr, std::string_view en, std::string_view de) {
    return AppError::message(std::string(localized(fr, en, de)));
}

AppError size_error(std::string_view fr, std::string_view en, std::string_view de, std::size_t got, std::size_t want) {
    // The format string is picked by language at run time, so fmt cannot check it at compile time:
    // each translation needs exactly two placeholders, the actual size first.
    return AppError::message(fmt::format(fmt::runtime(localized(fr, en, de)), got, want));
}

ByteView as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// HKDF-SHA-256 over the X25519 secret then the ML-KEM secret, no salt.
SecretArray<32> derive_hybrid_key(const SecretArray<32>& x25519_shared, const SecretArray<32>& mlkem_shared) {
    // X25519 fills bytes 0 to 31 and ML-KEM bytes 32 to 63. Swapping them gives another key.
    SecretArray<64> ikm;
    std::copy(x25519_shared.data(), x25519_shared.data() + 32, ikm.data());
    std::copy(mlkem_shared.data(), mlkem_shared.data() + 32, ikm.data() + 32);
    const SecretBytes prk = hkdf_sha256_extract(std::nullopt, ikm.span());
    // HKDF-SHA-256 can expand to 255 · 32 = 8160 bytes, so 32 is far inside its limit.
    auto okm = hkdf_sha256_expand(prk.bytes(), {as_bytes(kHybridInfo)}, 32);
    SecretArray<32> key;
    std::copy(okm->bytes().begin(), okm->bytes().end(), key.data());
    return key;
}

}  // namespace

KemPublicKeys pqc_kem_keys_from_seed(std::span<const std::uint8_t, kMlkemSeedSize> mlkem_seed,
                                     std::span<const std::uint8_t, 32> x25519_secret) {
    return {x25519_public_key(x25519_secret), mlkem768_public_key(mlkem_seed)};
}

KemKeyPair pqc_generate_kem_keys(RandomSource& random) {
    KemKeyPair pair;
    // The X25519 secret is drawn before the ML-KEM seed, the reverse of encapsulation. With a
    // source of fixed output, changing this order changes the pair.
    random.fill(pair.x25519_secret.span());
    random.fill(pair.mlkem_seed.span());
    // Runs after both draws, since the public keys are computed from the filled seeds.
    pair.public_keys = pqc_kem_keys_from_seed(pair.mlkem_seed.span(), pair.x25519_secret.span());
    return pair;
}

SigningPublicKeys pqc_signing_keys_from_seeds(std::span<const std::uint8_t, 32> ed25519_seed,
                                              std::span<const std::uint8_t, kMldsaSeedSize> mldsa_seed) {
    return {ed25519_public_key(ed25519_seed), mldsa65_public_key(mldsa_seed)};
}

SigningKeyPair pqc_generate_signing_keys(RandomSource& random) {
    SigningKeyPair pair;
    random.fill(pair.ed25519_seed.span());
    random.fill(pair.mldsa_seed.span());
    pair.public_keys = pqc_signing_keys_from_seeds(pair.ed25519_seed.span(), pair.mldsa_seed.span());
    return pair;
}

Result<HybridEncapsulation> pqc_hybrid_encapsulate(std::span<const std::uint8_t, 32> recipient_x25519,
                                                   std::span<const std::uint8_t> recipient_mlkem,
                                                   RandomSource& random) {
    // The size comes first because the canonical check reads the first 1152 bytes without looking
    // at the length.
    if (recipient_mlkem.size() != kMlkemPublicSize)
        return size_error("clé ML-KEM destinataire de taille invalide ({} ≠ {})",
                          "recipient ML-KEM key has an invalid size ({} ≠ {})",
                          "ML-KEM-Schlüssel des Empfängers hat eine ungültige Größe ({} ≠ {})", recipient_mlkem.size(),
                          kMlkemPublicSize);
    // A coefficient of 3329 or more would be a second spelling of a smaller one; ML-KEM requires
    // such keys to be refused before encapsulating.
    if (!mlkem768_key_is_canonical(recipient_mlkem))
        return text_error("clé ML-KEM destinataire invalide", "recipient ML-KEM key is invalid",
                          "ML-KEM-Schlüssel des Empfängers ist ungültig");
    MlkemEncapsulated kem = mlkem768_encapsulate(recipient_mlkem, random);
    // Lives only in this call: the recipient needs just its public half, sent as ephemeral_public,
    // to reach the same shared value.
    SecretArray<32> one_time;
    random.fill(one_time.span());
    X25519Exchange exchange = x25519_exchange(one_time.span(), recipient_x25519);
    HybridEncapsulation out;
    out.ephemeral_public = exchange.own_public;
    // A small-order recipient key would make the classical half all zeros:
    // refused, as OpenSSL does, so the key never rests on ML-KEM alone.
    auto& shared = exchange.shared;
    if (!shared)
        return text_error("clé X25519 destinataire invalide", "recipient X25519 key is invalid",
                          "X25519-Schlüssel des Empfängers ist ungültig");
    out.kem_ciphertext = std::move(kem.ciphertext);
    // Reached only with both secrets present, so no hybrid key is ever built from one half.
    out.hybrid_key = derive_hybrid_key(*shared, kem.shared);
    return out;
}

Result<SecretArray<32>> pqc_hybrid_decapsulate(std::span<const std::uint8_t, kMlkemSeedSize> mlkem_seed,
                                               std::span<const std::uint8_t, 32> x25519_secret,
                                               std::span<const std::uint8_t, 32> ephemeral_public,
                                               std::span<const std::uint8_t> kem_ciphertext) {
    if (kem_ciphertext.size() != kMlkemCiphertextSize)
        return size_error("ciphertext ML-KEM de taille invalide ({} ≠ {})",
                          "ML-KEM ciphertext has an invalid size ({} ≠ {})",
                          "ML-KEM-Chiffretext hat eine ungültige Größe ({} ≠ {})", kem_ciphertext.size(),
                          kMlkemCiphertextSize);
    // ML-KEM does not report a forged ciphertext of the right size: it returns a pseudorandom
    // secret instead. The result is then a valid-looking but different key, and the caller learns
    // of it only when decryption under that key fails.
    SecretArray<32> mlkem_shared = mlkem768_decapsulate(mlkem_seed, kem_ciphertext);
    auto shared = x25519_shared(x25519_secret, ephemeral_public);
    // A small-order ephemeral key: refused, as in encapsulation.
    if (!shared)
        return text_error("clé éphémère invalide", "invalid ephemeral key", "ungültiger ephemerer Schlüssel");
    // The arguments keep encapsulation's order, X25519 first.
    return derive_hybrid_key(*shared, mlkem_shared);
}

DualSignature pqc_dual_sign(std::span<const std::uint8_t, 32> ed25519_seed,
                            std::span<const std::uint8_t, kMldsaSeedSize> mldsa_seed,
                            std::span<const std::uint8_t> message) {
    // Both halves sign the message itself, not each other's output, so each can be checked alone.
    return {ed25519_sign(ed25519_seed, message), mldsa65_sign(mldsa_seed, message)};
}

Result<> pqc_dual_verify(std::span<const std::uint8_t, 32> ed25519_public, std::span<const std::uint8_t> mldsa65_public,
                         std::span<const std::uint8_t> message, std::span<const std::uint8_t, 64> ed25519_signature,
                         std::span<const std::uint8_t> mldsa65_signature) {
    // Tested apart from the signature so that an undecodable key gets its own message instead of
    // being reported as a bad signature.
    if (!ed25519_key_is_point(ed25519_public))
        return text_error("clé Ed25519 invalide", "invalid Ed25519 key", "ungültiger Ed25519-Schlüssel");
    if (!ed25519_verify(ed25519_public, message, ed25519_signature))
        return text_error("signature Ed25519 invalide", "invalid Ed25519 signature", "ungültige Ed25519-Signatur");
    // The Ed25519 sizes are fixed by the parameter types, while the ML-DSA ones are known only at
    // run time.
    if (mldsa65_public.size() != kMldsaPublicSize)
        return text_error("clé ML-DSA de taille invalide", "ML-DSA key has an invalid size",
                          "ML-DSA-Schlüssel hat eine ungültige Größe");
    // Must precede the readability check, which reads at fixed offsets up to the last of the 3309
    // bytes.
    if (mldsa65_signature.size() != kMldsaSignatureSize)
        return text_error("signature ML-DSA de taille invalide", "ML-DSA signature has an invalid size",
                          "ML-DSA-Signatur hat eine ungültige Größe");
    // Separates a malformed encoding from a well-formed signature that does not match; the
    // verification below would answer false for the latter.
    if (!mldsa65_signature_is_readable(mldsa65_signature))
        return text_error("signature ML-DSA illisible", "unreadable ML-DSA signature", "unlesbare ML-DSA-Signatur");
    if (!mldsa65_verify(mldsa65_public, message, mldsa65_signature))
        return text_error("signature ML-DSA invalide", "invalid ML-DSA signature", "ungültige ML-DSA-Signatur");
    // Reached only when both signatures hold; one valid half is not enough.
    return ok();
}

}  // namespace velta::transfer

/*
 * Encrypts bytes to a peer's one-time public keys and decrypts them with the matching secrets.
 * Sealing decodes the peer's keys, encapsulates a fresh hybrid key to them and encrypts under it;
 * the envelope carries what the other side needs to derive that key again. Opening runs the same
 * path backwards, checking each decoded field's size before use.
 */
#include "veltatransfer/pairing/pairing_seal.h"

#include <fmt/format.h>

#include "core/base64.h"
#include "core/ui_language.h"
#include "veltatransfer/identity/base64_text.h"
#include "veltatransfer/pqc/symmetric.h"

namespace velta::transfer {

namespace {

AppError text_error(std::string_view fr, std::string_view en, std::string_view de) {
    return AppError::message(std::string(localized(fr, en, de)));
}

AppError envelope_key_error() {
    return text_error("clé éphémère d'enveloppe invalide", "invalid envelope ephemeral key",
                      "ungültiger ephemerer Umschlag-Schlüssel");
}

}  // namespace

Result<Envelope> pairing_seal(std::span<const std::uint8_t> plaintext, const EphPub& peer, RandomSource& random) {
    VELTA_ASSIGN_OR_RETURN(auto x25519, decode_base64_text(peer.x25519));
    // The fixed 32-byte span below requires exactly this size. The ML-KEM key's size is checked
    // inside pqc_hybrid_encapsulate.
    if (x25519.size() != 32)
        return text_error("clé X25519 éphémère invalide", "invalid ephemeral X25519 key",
                          "ungültiger ephemerer X25519-Schlüssel");
    VELTA_ASSIGN_OR_RETURN(auto mlkem, decode_base64_text(peer.mlkem768));
    VELTA_ASSIGN_OR_RETURN(HybridEncapsulation enc,
                           pqc_hybrid_encapsulate(std::span<const std::uint8_t, 32>(x25519), mlkem, random));
    // GCM must not see a nonce twice under one key; the key is itself new for each envelope.
    std::array<std::uint8_t, kAeadNonceSize> nonce{};
    random.fill(nonce);
    VELTA_ASSIGN_OR_RETURN(auto sealed, aead_encrypt(enc.hybrid_key.span(), nonce, plaintext));
    // Filled by position, so the order must follow Envelope's fields: ephemeral key, ML-KEM
    // ciphertext, nonce, sealed bytes, fingerprint.
    return Envelope{base64_encode(enc.ephemeral_public), base64_encode(enc.kem_ciphertext), base64_encode(nonce),
                    base64_encode(sealed), ""};
}

Result<SecretBytes> pairing_open(const Envelope& envelope, const KemKeyPair& own) {
    VELTA_ASSIGN_OR_RETURN(auto eph, decode_base64_text(envelope.eph_x25519));
    if (eph.size() != 32) return envelope_key_error();
    VELTA_ASSIGN_OR_RETURN(auto ct, decode_base64_text(envelope.mlkem_ct));
    if (ct.size() != kMlkemCiphertextSize)
        return AppError::message(fmt::format(fmt::runtime(localized("ciphertext ML-KEM de taille invalide ({} ≠ {})",
                                                                    "ML-KEM ciphertext has an invalid size ({} ≠ {})",
                                                                    "ML-KEM-Chiffretext hat eine ungültige Größe ({} ≠ {})")),
                                             ct.size(), kMlkemCiphertextSize));
    // With the size right, decapsulation fails only for an ephemeral key of
    // small order: that is this envelope's bad key.
    auto key = pqc_hybrid_decapsulate(own.mlkem_seed.span(), own.x25519_secret.span(),
                                      std::span<const std::uint8_t, 32>(eph), ct);
    // An altered ML-KEM ciphertext of the right size passes this point: ML-KEM then yields a
    // different secret instead of an error, and the mismatch surfaces in aead_decrypt.
    if (!key.ok()) return envelope_key_error();
    VELTA_ASSIGN_OR_RETURN(auto nonce, decode_base64_text(envelope.nonce));
    if (nonce.size() != kAeadNonceSize) return text_error("nonce invalide", "invalid nonce", "ungültige Nonce");
    VELTA_ASSIGN_OR_RETURN(auto sealed, decode_base64_text(envelope.ciphertext));
    // Authentication covers the sealed bytes, so a wrong key or a changed byte gives an error and
    // no plaintext.
    return aead_decrypt(key->span(), std::span<const std::uint8_t, kAeadNonceSize>(nonce), sealed);
}

}  // namespace velta::transfer

#include "veltatransfer/bundle/bundle_check.h"

#include <fmt/format.h>

#include "core/ui_language.h"
#include "veltatransfer/identity/base64_text.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/pqc/hybrid.h"

namespace velta::transfer {

namespace {

AppError text_error(std::string_view fr, std::string_view en, std::string_view de) {
    return AppError::message(std::string(localized(fr, en, de)));
}

Result<Key32> decode_key32(std::string_view text, AppError (*wrong_size)()) {
    VELTA_ASSIGN_OR_RETURN(auto bytes, decode_base64_text(text));
    if (bytes.size() != 32) return wrong_size();
    Key32 key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

AppError x25519_size() {
    return text_error("clé X25519 de taille invalide", "X25519 key has an invalid size",
                      "X25519-Schlüssel hat eine ungültige Größe");
}
AppError ed25519_size() {
    return text_error("clé Ed25519 de taille invalide", "Ed25519 key has an invalid size",
                      "Ed25519-Schlüssel hat eine ungültige Größe");
}

}  // namespace

Result<Key32> bundle_x25519_key(const PublicBundle& bundle) {
    return decode_key32(bundle.encryption.x25519, &x25519_size);
}

Result<Key32> decode_ed25519_key(std::string_view text) { return decode_key32(text, &ed25519_size); }

Result<BundleSigningKeys> bundle_signing_keys(const PublicBundle& bundle) {
    VELTA_ASSIGN_OR_RETURN(Key32 ed, decode_ed25519_key(bundle.signing.ed25519));
    VELTA_ASSIGN_OR_RETURN(auto mldsa, decode_base64_text(bundle.signing.mldsa65));
    return BundleSigningKeys{ed, std::move(mldsa)};
}

Result<> verify_published_identity(const PublicBundle& bundle) {
    VELTA_ASSIGN_OR_RETURN(Key32 x25519, bundle_x25519_key(bundle));
    VELTA_ASSIGN_OR_RETURN(auto mlkem, decode_base64_text(bundle.encryption.mlkem768));
    // The fingerprint input is a plain concatenation: with the two long keys
    // of any width, bytes could move between the address and the keys and
    // keep another identity's fingerprint and self-signature.
    if (mlkem.size() != kMlkemPublicSize)
        return text_error("clé ML-KEM de taille invalide", "ML-KEM key has an invalid size",
                          "ML-KEM-Schlüssel hat eine ungültige Größe");
    VELTA_ASSIGN_OR_RETURN(Key32 ed25519, decode_ed25519_key(bundle.signing.ed25519));
    VELTA_ASSIGN_OR_RETURN(auto mldsa, decode_base64_text(bundle.signing.mldsa65));
    if (mldsa.size() != kMldsaPublicSize)
        return text_error("clé ML-DSA de taille invalide", "ML-DSA key has an invalid size",
                          "ML-DSA-Schlüssel hat eine ungültige Größe");
    const PublicKeyBytes keys{x25519, mlkem, ed25519, mldsa};
    if (vltr_identity_fingerprint(bundle.email, keys) != bundle.fingerprint)
        return text_error("empreinte du bundle incohérente", "inconsistent bundle fingerprint",
                          "inkonsistenter Fingerabdruck des Bundles");
    VELTA_ASSIGN_OR_RETURN(auto self_sig, decode_base64_text(bundle.self_sig));
    if (self_sig.size() < 64)
        return text_error("auto-signature tronquée", "truncated self-signature", "abgeschnittene Eigensignatur");
    const std::span<const std::uint8_t> sig(self_sig);
    auto verified = pqc_dual_verify(ed25519, mldsa, vltr_selfsig_message(bundle.email, keys), sig.first<64>(),
                                    sig.subspan(64));
    if (!verified.ok())
        return AppError::message(fmt::format(
            fmt::runtime(localized("auto-signature invalide: {}", "invalid self-signature: {}", "ungültige Eigensignatur: {}")),
            verified.error().inner()));
    return ok();
}

Result<> verify_bundle_signature(const PublicBundle& bundle, std::span<const std::uint8_t> message,
                                 std::span<const std::uint8_t, 64> ed25519_signature,
                                 std::span<const std::uint8_t> mldsa65_signature) {
    VELTA_ASSIGN_OR_RETURN(auto keys, bundle_signing_keys(bundle));
    return pqc_dual_verify(keys.ed25519, keys.mldsa65, message, ed25519_signature, mldsa65_signature);
}

}  // namespace velta::transfer

/*
 * Builds an identity's public bundle by signing its address and public keys with both seeds, then
 * encoding the keys and joined signatures as Base64.
 */
#include "veltatransfer/bundle/public_bundle.h"

#include "core/base64.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/pqc/hybrid.h"

namespace velta::transfer {

PublicBundle vltr_public_bundle(const VltrIdentity& id) {
    const PublicKeyBytes keys = public_key_bytes(id);
    const DualSignature sig =
        pqc_dual_sign(id.ed25519_seed.span(), id.mldsa_seed.span(), vltr_selfsig_message(id.email, keys));
    // Ed25519's fixed 64 bytes go first, so the ML-DSA part begins at offset 64; swapping them
    // would break that split.
    std::vector<std::uint8_t> self_sig(sig.ed25519.begin(), sig.ed25519.end());
    self_sig.insert(self_sig.end(), sig.mldsa65.begin(), sig.mldsa65.end());
    PublicBundle b;
    b.email = id.email;
    b.fingerprint = vltr_identity_fingerprint(id.email, keys);
    b.encryption = {base64_encode(id.x25519_public), base64_encode(id.mlkem_public)};
    b.signing = {base64_encode(id.ed25519_public), base64_encode(id.mldsa_public)};
    b.self_sig = base64_encode(self_sig);
    return b;
}

}  // namespace velta::transfer

/*
 * Feeds the four stored seeds and the creation time back through from_seeds under the normalized
 * address, and leaves the identity passed in unchanged.
 */
#include "veltatransfer/identity/account_identity.h"

#include "text/unicode_text.h"

namespace velta::transfer {

VltrIdentity identity_from_account_seeds(const VltrIdentity& id, std::string_view email) {
    return VltrIdentity::from_seeds(mail::unicode_lower(mail::trim_unicode_space(email)), id.created_at,
                                    id.x25519_secret.span(), id.mlkem_seed.span(), id.ed25519_seed.span(),
                                    id.mldsa_seed.span());
}

}  // namespace velta::transfer

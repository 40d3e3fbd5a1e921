/*
 * Keeps one-time pairing secrets in a mutex-guarded map and converts them to and from full key
 * pairs. Only the two secrets are stored; the public keys are computed again when a pair is
 * needed.
 */
#include "veltatransfer/pairing/pairing_secrets.h"

#include <algorithm>

namespace velta::transfer {

PairingSecrets PairingSecrets::of(const KemKeyPair& pair) {
    return {SecretBytes(pair.mlkem_seed.data(), pair.mlkem_seed.size()),
            SecretBytes(pair.x25519_secret.data(), pair.x25519_secret.size())};
}

Result<KemKeyPair> PairingSecrets::key_pair() const {
    // These sizes are known only at run time, and the copies below read fixed counts, so a short
    // buffer must stop here.
    if (mlkem_seed.size() != kMlkemSeedSize || x25519_secret.size() != 32)
        return AppError::invalid("pairing secrets of the wrong width");
    KemKeyPair pair;
    std::copy_n(mlkem_seed.bytes().data(), kMlkemSeedSize, pair.mlkem_seed.data());
    std::copy_n(x25519_secret.bytes().data(), 32, pair.x25519_secret.data());
    pair.public_keys = pqc_kem_keys_from_seed(pair.mlkem_seed.span(), pair.x25519_secret.span());
    return pair;
}

void KeyTransferSecrets::insert(std::string pairing_id, PairingSecrets secrets) {
    std::lock_guard lock(mu_);
    entries_.insert_or_assign(std::move(pairing_id), std::move(secrets));
}

std::optional<PairingSecrets> KeyTransferSecrets::take(std::string_view pairing_id) {
    std::lock_guard lock(mu_);
    // The map's default hash has no string_view lookup, hence the temporary string.
    auto it = entries_.find(std::string(pairing_id));
    if (it == entries_.end()) return std::nullopt;
    // Moved out before the erase destroys the entry. Of two concurrent calls for one id, only one
    // gets the secrets.
    std::optional<PairingSecrets> out(std::move(it->second));
    entries_.erase(it);
    return out;
}

std::size_t KeyTransferSecrets::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

bool KeyTransferSecrets::contains(std::string_view pairing_id) const {
    std::lock_guard lock(mu_);
    return entries_.contains(std::string(pairing_id));
}

}  // namespace velta::transfer

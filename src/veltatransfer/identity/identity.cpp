/*
 * Creates identities from fresh random keys or from existing seeds, and exports them as plain seed
 * bytes. Public keys are recomputed from the seeds in the second case, so the seeds, the address
 * and the creation time are enough to restore the whole value. Seeds of unchecked width enter
 * through identity_from_seeds, which tests the sizes before handing fixed-width spans to
 * VltrIdentity::from_seeds.
 */
#include "veltatransfer/identity/identity.h"

#include <date/date.h>
#include <fmt/format.h>

#include "core/ui_language.h"
#include "text/unicode_text.h"
#include "veltatransfer/pqc/hybrid.h"

namespace velta::transfer {

namespace {

// N appears in both parameters, so a seed of another width fails to compile instead of being cut
// or overrun.
template <std::size_t N>
void copy_into(SecretArray<N>& to, std::span<const std::uint8_t, N> from) {
    std::copy(from.begin(), from.end(), to.data());
}

std::vector<std::uint8_t> seed_bytes(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

}  // namespace

// The address is normalised here but not in from_seeds, whose callers must pass the form they want
// kept.
VltrIdentity VltrIdentity::generate(std::string_view email, const Clock& clock, RandomSource& random) {
    KemKeyPair kem = pqc_generate_kem_keys(random);
    SigningKeyPair sig = pqc_generate_signing_keys(random);
    VltrIdentity id;
    id.email = mail::unicode_lower(mail::trim_unicode_space(email));
    id.created_at = rfc3339_creation_time(clock.system_now());
    id.x25519_secret = kem.x25519_secret;
    id.x25519_public = kem.public_keys.x25519;
    id.mlkem_seed = kem.mlkem_seed;
    id.mlkem_public = std::move(kem.public_keys.mlkem768);
    id.ed25519_seed = sig.ed25519_seed;
    id.ed25519_public = sig.public_keys.ed25519;
    id.mldsa_seed = sig.mldsa_seed;
    id.mldsa_public = std::move(sig.public_keys.mldsa65);
    return id;
}

VltrIdentity VltrIdentity::from_seeds(std::string email, std::string created_at, std::span<const std::uint8_t, 32> x25519,
                                      std::span<const std::uint8_t, 64> mlkem, std::span<const std::uint8_t, 32> ed25519,
                                      std::span<const std::uint8_t, 32> mldsa) {
    VltrIdentity id;
    id.email = std::move(email);
    id.created_at = std::move(created_at);
    copy_into(id.x25519_secret, x25519);
    copy_into(id.mlkem_seed, mlkem);
    copy_into(id.ed25519_seed, ed25519);
    copy_into(id.mldsa_seed, mldsa);
    // The ML-KEM seed comes first in this call, the reverse of this function's own parameter
    // order.
    KemPublicKeys kem = pqc_kem_keys_from_seed(mlkem, x25519);
    SigningPublicKeys sig = pqc_signing_keys_from_seeds(ed25519, mldsa);
    id.x25519_public = kem.x25519;
    id.mlkem_public = std::move(kem.mlkem768);
    id.ed25519_public = sig.ed25519;
    id.mldsa_public = std::move(sig.mldsa65);
    return id;
}

// The secrets leave as copies in ordinary byte vectors; wipe_identity_seeds clears them once they
// have been used.
IdentitySeeds VltrIdentity::to_seeds() const {
    return {email,
            created_at,
            seed_bytes(x25519_secret.span()),
            seed_bytes(mlkem_seed.span()),
            seed_bytes(ed25519_seed.span()),
            seed_bytes(mldsa_seed.span())};
}

Result<VltrIdentity> identity_from_seeds(const IdentitySeeds& seeds) {
    // Building a fixed-width span from a vector of another size is undefined behaviour, so this
    // test must come before the conversions below.
    if (seeds.x25519.size() != 32 || seeds.mlkem.size() != 64 || seeds.ed25519.size() != 32 || seeds.mldsa.size() != 32)
        return AppError::parse(std::string(localized("graine de clé de taille invalide", "key seed of invalid size",
                                                     "Schlüssel-Seed mit ungültiger Größe")));
    return VltrIdentity::from_seeds(seeds.email, seeds.created_at, std::span<const std::uint8_t, 32>(seeds.x25519),
                                    std::span<const std::uint8_t, 64>(seeds.mlkem),
                                    std::span<const std::uint8_t, 32>(seeds.ed25519),
                                    std::span<const std::uint8_t, 32>(seeds.mldsa));
}

std::string rfc3339_creation_time(SystemTime t) {
    using namespace std::chrono;
    // Rounds down rather than toward zero, so the fraction is never negative: 0.25 s before the
    // epoch gives second -1 and 750'000'000 ns, written ".750".
    const auto whole = floor<seconds>(t);
    const auto ns = duration_cast<nanoseconds>(t - whole).count();
    std::string out = date::format("%FT%T", whole);
    if (ns != 0) {
        // The zero padding keeps the place value: 5'000'000 ns gives ".005", 120'500'000 ns gives
        // ".120500" and 1 ns gives ".000000001".
        if (ns % 1'000'000 == 0) {
            out += fmt::format(".{:03}", ns / 1'000'000);
        } else if (ns % 1'000 == 0) {
            out += fmt::format(".{:06}", ns / 1'000);
        } else {
            out += fmt::format(".{:09}", ns);
        }
    }
    return out + "+00:00";
}

}  // namespace velta::transfer

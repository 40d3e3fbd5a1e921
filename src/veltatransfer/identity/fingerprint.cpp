/*
 * Joins a label, an address and the four public keys into one byte string, which is either hashed
 * with SHA-256 and shortened to readable text or returned raw as the message to sign. The label
 * differs between the three uses, so the same keys give a different input for each. The parts are
 * joined without separators or lengths, so any change to a label or to the order changes the
 * results for existing identities.
 */
#include "veltatransfer/identity/fingerprint.h"

#include "text/unicode_text.h"
#include "veltatransfer/pqc/symmetric.h"

namespace velta::transfer {

namespace {

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
void append(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

std::vector<std::uint8_t> labelled(std::string_view label, std::string_view email, const PublicKeyBytes& keys) {
    std::vector<std::uint8_t> out;
    out.reserve(label.size() + email.size() + 32 + keys.mlkem768.size() + 32 + keys.mldsa65.size());
    append(out, label);
    append(out, email);
    append(out, keys.x25519);
    append(out, keys.mlkem768);
    append(out, keys.ed25519);
    append(out, keys.mldsa65);
    return out;
}

// Keeps the first 16 of the 32 digest bytes, which makes the printed text a 128-bit prefix of the
// hash.
std::string fingerprint_of(const std::vector<std::uint8_t>& input) {
    const auto digest = sha256_digest(input);
    return format_fingerprint_groups(std::span<const std::uint8_t, 16>(digest.data(), 16));
}

}  // namespace

std::vector<std::string> hex_pair_groups(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::vector<std::string> groups;
    // Bytes 0x0A and 0xF3 become the group "0AF3". The bound i + 1 keeps both reads inside the
    // span, and empty input gives no groups.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::string g(4, '0');
        g[0] = kDigits[bytes[i] >> 4];
        g[1] = kDigits[bytes[i] & 15];
        g[2] = kDigits[bytes[i + 1] >> 4];
        g[3] = kDigits[bytes[i + 1] & 15];
        groups.push_back(std::move(g));
    }
    return groups;
}

std::string format_fingerprint_groups(std::span<const std::uint8_t, 16> bytes) {
    std::string out;
    for (const auto& g : hex_pair_groups(bytes)) {
        if (!out.empty()) out += ' ';
        out += g;
    }
    return out;
}

// The result only points into the identity's own key storage, so the identity must outlive it.
PublicKeyBytes public_key_bytes(const VltrIdentity& id) {
    return {id.x25519_public, id.mlkem_public, id.ed25519_public, id.mldsa_public};
}

std::string vltr_identity_fingerprint(std::string_view email, const PublicKeyBytes& keys) {
    return fingerprint_of(labelled("vltr-v2-fingerprint", mail::unicode_lower(email), keys));
}

std::string vltr_identity_fingerprint(const VltrIdentity& id) {
    return vltr_identity_fingerprint(id.email, public_key_bytes(id));
}

// The address is left empty, so one key set registered under several addresses gives the same text
// for all of them.
std::string vltr_account_key_fingerprint(const VltrIdentity& id) {
    return fingerprint_of(labelled("vltr-v2-account-key", "", public_key_bytes(id)));
}

std::vector<std::uint8_t> vltr_selfsig_message(std::string_view email, const PublicKeyBytes& keys) {
    return labelled("vltr-v2-selfsig", mail::unicode_lower(email), keys);
}

}  // namespace velta::transfer

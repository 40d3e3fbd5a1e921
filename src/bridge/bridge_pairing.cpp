/*
 * Answers a client's key message with the host's own keys and derives the session secrets from
 * both key agreements. bridge_pair checks the message, joins the X25519 and ML-KEM secrets, salts
 * them with a hash of the exchanged bytes, and calls bridge_hkdf once per purpose. The fingerprint
 * is a separate path that uses only a labelled hash.
 */
#include "bridge/bridge_pairing.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <stdexcept>

#include "veltatransfer/pqc/classical.h"
#include "veltatransfer/pqc/lattice.h"
#include "veltatransfer/pqc/symmetric.h"

namespace velta::bridge {

namespace {

constexpr std::string_view kInfoPrefix = "corvane-bridge-v1/";
constexpr std::string_view kFingerprintLabel = "corvane-bridge-v1/fp";

std::span<const std::uint8_t> text_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Three bytes give four characters; a remainder of one gives two and of two gives three, with no
// padding. The single byte 0x4D becomes "TQ", and the 16 bytes of a fingerprint become 5 × 4 + 2 =
// 22 characters.
std::string base64url_unpadded(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

}  // namespace

void bridge_hkdf(std::span<const std::uint8_t> ikm, std::optional<std::span<const std::uint8_t, 32>> salt,
                 std::string_view label, std::span<std::uint8_t> out) {
    std::optional<transfer::ByteView> salt_view;
    if (salt) salt_view = transfer::ByteView(salt->data(), salt->size());
    SecretBytes prk = transfer::hkdf_sha256_extract(salt_view, ikm);
    // The label sits in the info, so one secret and salt yield unrelated outputs for different
    // labels. Changing a label or the prefix breaks agreement with the other side.
    auto okm = transfer::hkdf_sha256_expand(prk.bytes(), {text_bytes(kInfoPrefix), text_bytes(label)}, out.size());
    // Expansion gives no result beyond 255 blocks of 32 bytes, which is the 8160-byte limit.
    if (!okm) throw std::length_error("bridge_hkdf: output too long");
    std::copy(okm->bytes().begin(), okm->bytes().end(), out.begin());
}

std::string bridge_verification_code(std::span<const std::uint8_t, 4> bytes) {
    // The bytes are read big-endian, then reduced to six digits with leading zeros kept: 00 00 BD
    // E5 is 48613, printed as "048613" and split into "048 613".
    const std::uint32_t v = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                            (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(v % 1'000'000u));
    return std::string(digits, 3) + " " + std::string(digits + 3, 3);
}

std::string bridge_key_fingerprint(std::span<const std::uint8_t> data) {
    // The label goes in front of the data, so this digest differs from a plain SHA-256 of the same
    // bytes.
    std::vector<std::uint8_t> input(kFingerprintLabel.begin(), kFingerprintLabel.end());
    input.insert(input.end(), data.begin(), data.end());
    const auto digest = transfer::sha256_digest(input);
    return base64url_unpadded(std::span<const std::uint8_t>(digest.data(), 16));
}

std::variant<BridgePairing, std::string> bridge_pair(std::span<const std::uint8_t> message,
                                                     transfer::RandomSource& random) {
    // The exact size must be settled first: the fixed split below needs 32 bytes for X25519 and
    // leaves 1184 for ML-KEM.
    if (message.size() != kPairingMessageSize) return std::string("message d'appairage invalide");
    const auto web_x25519 = message.first<32>();
    const auto web_mlkem = message.subspan(32);
    // Our own check, so the text never depends on what the library accepts.
    if (!transfer::mlkem768_key_is_canonical(web_mlkem)) return std::string("clé ML-KEM invalide");

    // Encapsulation draws from the random source before the X25519 secret does; with a source that
    // replays fixed bytes, swapping the two changes the reply.
    transfer::MlkemEncapsulated kem = transfer::mlkem768_encapsulate(web_mlkem, random);
    transfer::SecretArray<32> own_secret;
    random.fill(own_secret.span());
    transfer::X25519Exchange dh = transfer::x25519_exchange(own_secret.span(), web_x25519);
    // A small-order key would make the classical half a known constant.
    if (!dh.shared) return std::string("message d'appairage invalide");

    BridgePairing out;
    out.reply.reserve(kPairingReplySize);
    out.reply.insert(out.reply.end(), dh.own_public.begin(), dh.own_public.end());
    out.reply.insert(out.reply.end(), kem.ciphertext.begin(), kem.ciphertext.end());

    // The order is fixed, X25519 in bytes 0 to 31 and ML-KEM in 32 to 63, and the client must join
    // them the same way to reach the same keys.
    transfer::SecretArray<64> secret;
    std::copy(dh.shared->span().begin(), dh.shared->span().end(), secret.data());
    std::copy(kem.shared.span().begin(), kem.shared.span().end(), secret.data() + 32);
    dh.shared.reset();  // wiped on release, like the ML-KEM secret and our X25519 secret

    // The salt hashes the client's message followed by the whole reply, so if either was altered
    // on the way the two sides derive different keys and, almost surely, different codes to
    // compare.
    std::vector<std::uint8_t> transcript(message.begin(), message.end());
    transcript.insert(transcript.end(), out.reply.begin(), out.reply.end());
    const auto hash = transfer::sha256_digest(transcript);
    const std::span<const std::uint8_t, 32> salt(hash);

    // Each direction has its own key, so the two sides do not encrypt under the same one.
    bridge_hkdf(secret.span(), salt, "web-to-host", out.web_to_host_key.span());
    bridge_hkdf(secret.span(), salt, "host-to-web", out.host_to_web_key.span());
    std::array<std::uint8_t, 4> code{};
    bridge_hkdf(secret.span(), salt, "verification", code);
    out.verification = bridge_verification_code(code);
    // The raw code bytes are a plain array that does not wipe itself, unlike the secret arrays
    // around it.
    OPENSSL_cleanse(code.data(), code.size());
    return out;
}

}  // namespace velta::bridge

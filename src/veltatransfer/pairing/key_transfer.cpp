/*
 * Moves an identity between devices as a sealed list of seven length-prefixed fields: e-mail,
 * creation time, fingerprint, then the X25519, ML-KEM, Ed25519 and ML-DSA seeds. Sealing encodes
 * the fields and encrypts them for the peer's public key. Opening decrypts, reads the fields in
 * the same order, checks the seed sizes and rebuilds the identity from them. The result is
 * accepted only if its recomputed fingerprint equals both the one inside the sealed text and the
 * one on the envelope.
 */
#include "veltatransfer/pairing/key_transfer.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "core/ui_language.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/pairing/pairing_seal.h"

namespace velta::transfer {

namespace {

AppError text_error(std::string_view fr, std::string_view en, std::string_view de) {
    return AppError::message(std::string(localized(fr, en, de)));
}

// Seven bits of the length go into each byte, and zero still takes one: 127 needs 1 byte, 128
// needs 2. Must agree with `put_field`, or the reservation in `encode_transfer_seeds` no longer
// fits.
std::size_t leb128_size(std::size_t n) {
    std::size_t bytes = 1;
    while (n >>= 7) ++bytes;
    return bytes;
}

// The length comes first, low seven bits first, with the top bit set while more bytes follow: 300
// is written as 0xac 0x02. An empty field is the single byte 0.
void put_field(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> field) {
    std::uint64_t n = field.size();
    while (n >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(n | 0x80));
        n >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), field.begin(), field.end());
}

std::span<const std::uint8_t> text_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Decodes each code point in order to judge it: 0xc3 0xa9 gives 3 << 6 | 0x29 = 0xe9, which
// passes.
bool valid_utf8(std::span<const std::uint8_t> s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t c = s[i];
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte is at i + extra, so a sequence cut off by the end of the text
        // fails before it is read.
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        // Overlong forms, surrogates and values above U+10FFFF.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

// Reads the seven fields in order; bytes after the last are ignored.
class SeedsReader {
public:
    explicit SeedsReader(std::span<const std::uint8_t> in) : in_(in) {}

    // A field's bytes, or the reader's description of the fault.
    std::optional<std::span<const std::uint8_t>> field() {
        // The returned span points into the input and is valid only as long as the decrypted
        // buffer lives.
        std::uint64_t n = 0;
        for (int shift = 0, count = 0;; shift += 7, ++count) {
            // Ten groups of seven bits cover a 64-bit length, so a longer run of continuation
            // bytes is refused.
            if (count == 10) return fail("Found a varint that didn't terminate. Is the usize too big for this platform?");
            if (at_ >= in_.size()) return fail("Hit the end of buffer, expected more data");
            const std::uint8_t b = in_[at_++];
            n |= std::uint64_t{b & 0x7fu} << shift;
            if (!(b & 0x80)) break;
        }
        // Compared with what remains, not as `at_ + n`, which could wrap for a huge length. `at_`
        // never exceeds the input size, so the subtraction is sound.
        if (n > in_.size() - at_) return fail("Hit the end of buffer, expected more data");
        auto out = in_.subspan(at_, static_cast<std::size_t>(n));
        at_ += static_cast<std::size_t>(n);
        return out;
    }
    std::optional<std::string> text() {
        auto f = field();
        if (!f) return std::nullopt;
        if (!valid_utf8(*f)) {
            fault_ = "Tried to parse invalid utf-8";
            return std::nullopt;
        }
        return std::string(f->begin(), f->end());
    }
    const std::string& fault() const { return fault_; }

private:
    // Returns `nullopt` so that a reading method can record the fault and leave in one statement.
    std::nullopt_t fail(std::string text) {
        fault_ = std::move(text);
        return std::nullopt;
    }
    std::span<const std::uint8_t> in_;
    std::size_t at_ = 0;
    std::string fault_;
};

AppError unreadable(const std::string& fault) {
    return AppError::message(fmt::format(
        fmt::runtime(localized("graines illisibles: {}", "unreadable seeds: {}", "unlesbare Seeds: {}")), fault));
}

}  // namespace

SecretBytes encode_transfer_seeds(const VltrIdentity& id, std::string_view fingerprint) {
    const std::span<const std::uint8_t> fields[] = {text_bytes(id.email),    text_bytes(id.created_at),
                                                    text_bytes(fingerprint), id.x25519_secret.span(),
                                                    id.mlkem_seed.span(),    id.ed25519_seed.span(),
                                                    id.mldsa_seed.span()};
    // Sized once, so no copy of the seeds is left behind by a reallocation.
    std::size_t total = 0;
    // Must count exactly what `put_field` appends, since a reservation that is too small would
    // bring back the reallocation.
    for (auto f : fields) total += leb128_size(f.size()) + f.size();
    std::vector<std::uint8_t> out;
    out.reserve(total);
    for (auto f : fields) put_field(out, f);
    return SecretBytes(std::move(out));
}

Result<Envelope> seal_key_transfer(const VltrIdentity& id, const EphPub& peer, RandomSource& random) {
    // The fingerprint goes into the sealed fields and, after sealing, onto the envelope as well,
    // so that the receiver can compare the two.
    const std::string fingerprint = vltr_identity_fingerprint(id);
    const SecretBytes seeds = encode_transfer_seeds(id, fingerprint);
    VELTA_ASSIGN_OR_RETURN(Envelope envelope, pairing_seal(seeds.bytes(), peer, random));
    envelope.fingerprint = fingerprint;
    return envelope;
}

Result<VltrIdentity> open_key_transfer(const Envelope& envelope, const KemKeyPair& own) {
    VELTA_ASSIGN_OR_RETURN(SecretBytes plain, pairing_open(envelope, own));
    SeedsReader r(plain.bytes());
    auto email = r.text();
    // Each read happens only if the one before succeeded, and the seeds below follow the same
    // rule. The reader's fault is thus the first one, and no field is read from a wrong position.
    auto created_at = email ? r.text() : std::nullopt;
    auto fingerprint = created_at ? r.text() : std::nullopt;
    // Views into `plain`, which must stay alive until `from_seeds` has run.
    std::optional<std::span<const std::uint8_t>> seeds[4];
    bool complete = fingerprint.has_value();
    for (auto& s : seeds)
        if (complete) complete = (s = r.field()).has_value();
    if (!complete) return unreadable(r.fault());
    // The sizes are checked before the fixed-length spans are built below: those take the pointer
    // with a constant length and would read past a shorter field.
    if (seeds[0]->size() != 32)
        return text_error("graine X25519 de taille invalide", "X25519 seed has an invalid size",
                          "X25519-Seed hat eine ungültige Größe");
    if (seeds[1]->size() != 64)
        return text_error("graine ML-KEM de taille invalide", "ML-KEM seed has an invalid size",
                          "ML-KEM-Seed hat eine ungültige Größe");
    if (seeds[2]->size() != 32)
        return text_error("graine Ed25519 de taille invalide", "Ed25519 seed has an invalid size",
                          "Ed25519-Seed hat eine ungültige Größe");
    if (seeds[3]->size() != 32)
        return text_error("graine ML-DSA de taille invalide", "ML-DSA seed has an invalid size",
                          "ML-DSA-Seed hat eine ungültige Größe");
    VltrIdentity id = VltrIdentity::from_seeds(std::move(*email), std::move(*created_at),
                                               std::span<const std::uint8_t, 32>(seeds[0]->data(), 32),
                                               std::span<const std::uint8_t, 64>(seeds[1]->data(), 64),
                                               std::span<const std::uint8_t, 32>(seeds[2]->data(), 32),
                                               std::span<const std::uint8_t, 32>(seeds[3]->data(), 32));
    // Computed from the rebuilt identity, not taken from the message, so a field that arrived
    // altered and affects the fingerprint is noticed here.
    const std::string rebuilt = vltr_identity_fingerprint(id);
    if (rebuilt != *fingerprint || rebuilt != envelope.fingerprint)
        return text_error("empreinte incohérente : transfert corrompu ou falsifié",
                          "inconsistent fingerprint: transfer corrupted or tampered with",
                          "inkonsistenter Fingerabdruck: Übertragung beschädigt oder manipuliert");
    return id;
}

}  // namespace velta::transfer

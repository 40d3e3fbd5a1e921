/*
 * Turns gpg's status keywords, the parsed signature packet and the signer's key listing into one
 * SignatureCheck. Packet data fills time, fingerprint and algorithm first, and VALIDSIG then
 * overwrites the first two. An error keyword decides the result at once; otherwise a good
 * signature still needs a user ID in the listing that carries the sender's address, and the
 * validity of that user ID decides between verified and untrusted.
 */
#include "mail/security/pgp/verification_result.h"

#include <limits>

#include <fmt/format.h>

#include "core/unicode_trim.h"
#include "mail/security/pgp/gpg_status.h"
#include "mail/security/pgp/key_listing.h"

namespace velta::mail {

namespace {

std::string public_key_name(std::uint8_t id) {
    switch (id) {
        case 1: case 2: case 3: return "RSA";
        case 17: return "DSA";
        case 19: return "ECDSA";
        case 22: return "EdDSA";
        case 27: return "Ed25519";
        case 28: return "Ed448";
        default: return fmt::format("#{}", id);
    }
}

std::string hash_name(std::uint8_t id) {
    switch (id) {
        case 2: return "SHA-1";
        case 8: return "SHA-256";
        case 9: return "SHA-384";
        case 10: return "SHA-512";
        case 11: return "SHA-224";
        case 12: return "SHA3-256";
        case 14: return "SHA3-512";
        default: return fmt::format("#{}", id);
    }
}

// Reads an optional sign and decimal digits; an empty string, a lone sign, another character or a
// value outside int64 gives none.
std::optional<std::int64_t> parse_signed(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    // Negative numbers reach one further than positive ones: 9223372036854775808 passes only with
    // a minus sign.
    const std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (neg ? 1 : 0);
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying, so v never wraps.
        if (v > (limit - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    // Negating while unsigned avoids signed overflow for the lowest int64.
    return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

std::string join_from(const std::vector<std::string_view>& w, std::size_t from) {
    std::string s;
    for (std::size_t i = from; i < w.size(); ++i) {
        if (i > from) s += ' ';
        s += w[i];
    }
    return s;
}

std::string ascii_lower_trimmed(std::string_view s) {
    std::string out(trim_unicode_whitespace(s));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::string pgp_algorithm_text(std::uint8_t pk, std::uint8_t hash) {
    return public_key_name(pk) + ", " + hash_name(hash);
}

SignatureCheck gpg_status_to_check(const GpgReport& report, const std::optional<SignaturePacketInfo>& packet,
                                   const std::optional<std::string>& sender) {
    SignatureCheck c;
    c.scheme = Scheme::Openpgp;
    if (packet) {
        if (packet->created) c.signed_at = *packet->created;
        // Without a fingerprint the shorter key id takes its place, so this field can hold 16
        // digits.
        c.fingerprint = packet->issuer_fingerprint ? packet->issuer_fingerprint : packet->issuer_key_id;
        c.algorithm = pgp_algorithm_text(packet->public_key_algorithm, packet->hash_algorithm);
    }
    std::optional<std::pair<SigStatus, Reason>> verdict;
    // Among the other error keywords the first one wins, while BADSIG replaces any earlier verdict
    // and cannot be replaced itself.
    const auto set_unless = [&](SigStatus s, Reason r) {
        if (!verdict) verdict = std::pair{s, r};
    };
    bool good = false;
    for (const auto& w : gpg_status_lines(report.status)) {
        const std::string_view kw = w[0];
        if (kw == "BADSIG") verdict = std::pair{SigStatus::Invalid, Reason::BadSignature};
        else if (kw == "EXPSIG" || kw == "EXPKEYSIG") set_unless(SigStatus::Unverifiable, Reason::Expired);
        else if (kw == "ERRSIG")
            set_unless(SigStatus::Unverifiable, w.size() >= 7 && w[6] == "9" ? Reason::UnknownKey : Reason::Unsupported);
        else if (kw == "REVKEYSIG") set_unless(SigStatus::Unverifiable, Reason::Revoked);
        else if (kw == "NO_PUBKEY") set_unless(SigStatus::Unverifiable, Reason::UnknownKey);
        else if (kw == "GOODSIG") {
            good = true;
            if (w.size() >= 3) {
                const std::string uid = join_from(w, 2);
                c.signer_name = uid_display_name(uid);
                c.signer_email = uid_email(uid);
            }
        } else if (kw == "VALIDSIG") {
            // The last word is the primary key's fingerprint when gpg gives one; word 1 would name
            // the signing key, which may be a subkey. Word 3 is the signing time in seconds.
            c.fingerprint = std::string(w.back());
            if (w.size() >= 4)
                if (auto t = parse_signed(w[3])) c.signed_at = *t;
        }
    }
    if (verdict) {
        c.status = verdict->first;
        c.reason = verdict->second;
        return c;
    }
    // With neither an error keyword nor GOODSIG, gpg found nothing it could judge.
    if (!good) {
        c.status = SigStatus::Unverifiable;
        c.reason = Reason::Malformed;
        return c;
    }
    std::optional<std::string> chosen;
    bool trusted = false;
    if (sender) {
        // Only the sender is lowered here, so a listed address matches only if uid_email returns
        // it without ASCII capitals.
        const std::string want = ascii_lower_trimmed(*sender);
        for (std::string_view line : text_lines(report.signer_listing)) {
            const auto f = colon_fields(line);
            // In gpg's colon listing f[1] is the validity of this one user ID and f[9] its escaped
            // text.
            if (f[0] != "uid" || f.size() < 10) continue;
            const std::string uid = gpg_colon_unescape(f[9]);
            const auto e = uid_email(uid);
            if (!e || *e != want) continue;
            // A full or ultimate user ID replaces an untrusted match found earlier, and an
            // untrusted one never replaces it, so the order of the listing cannot lower the
            // result.
            if (f[1] == "f" || f[1] == "u") {
                chosen = uid;
                trusted = true;
            } else if (!chosen) {
                chosen = uid;
            }
        }
    }
    // Also reached when no sender was given; the name and address from GOODSIG stay in the result.
    if (!chosen) {
        c.status = SigStatus::Unverifiable;
        c.reason = Reason::AddressMismatch;
        return c;
    }
    c.status = trusted ? SigStatus::Verified : SigStatus::Unverifiable;
    c.reason = trusted ? Reason::Trusted : Reason::UntrustedKey;
    // GOODSIG names just one user ID of the key, so the one that matched the sender is shown
    // instead.
    c.signer_name = uid_display_name(*chosen);
    c.signer_email = uid_email(*chosen);
    return c;
}

std::optional<SignatureCheck> map_openpgp_result(const GpgReport& report, const std::optional<std::string>& sender) {
    for (const auto& w : gpg_status_lines(report.status)) {
        const std::string_view kw = w[0];
        // NO_PUBKEY or VALIDSIG alone does not count as a signature here. No packet is at hand, so
        // the check carries no algorithm.
        if (kw == "GOODSIG" || kw == "BADSIG" || kw == "ERRSIG" || kw == "EXPSIG" || kw == "EXPKEYSIG" ||
            kw == "REVKEYSIG")
            return gpg_status_to_check(report, std::nullopt, sender);
    }
    return std::nullopt;
}

}  // namespace velta::mail

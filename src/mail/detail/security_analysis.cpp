/*
 * Summarises the signatures, encryption and Autocrypt key of a raw message. A cheap text search
 * first decides whether the message can hold any of these, so ordinary mail skips the rest. The
 * Content-Type then selects one branch: signed multipart, PGP/MIME encryption, S/MIME, or a scan
 * of another multipart for a signed part below. The cryptographic work goes through the backend in
 * env.security, whose clock companion supplies the verification time. S/MIME may also yield inner
 * content, which the caller reads in place of the outer body.
 */
#include "mail/detail/security_analysis.h"

#include <algorithm>
#include <array>

#include "core/ascii_case.h"
#include "core/base64.h"
#include "mail/mime/transfer_encoding.h"
#include "text/utf8_lossy.h"
#include "mail/security/mime/mime_params.h"
#include "mail/security/mime/mime_parts.h"
#include "mail/security/mime_header_values.h"
#include "mail/security/pgp/armour.h"
#include "mail/security/pgp/packets.h"
#include "mail/security/signed_part.h"
#include "mail/security/trust_anchors.h"
#include "mail/security/cms/unsigned_content.h"

namespace velta::mail {

namespace {

// Depth limit handed to the scan for signed parts nested in other multiparts.
constexpr std::uint8_t kScanDepth = 3;

std::string_view as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Changes ASCII letters only; other bytes stay as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// "multipart/signed" in any letter case anywhere in the message. The whole of
// a large message is searched, so by Horspool's skips on the last letter of
// each window: most windows are left after one look.
bool contains_multipart_signed(std::string_view all) {
    static constexpr std::string_view kSigned = "multipart/signed";
    constexpr std::size_t m = kSigned.size();
    static const auto kSkip = [] {
        std::array<std::uint8_t, 256> t{};
        // A character that does not occur in the searched text lets the window jump its full
        // length, 16.
        t.fill(static_cast<std::uint8_t>(m));
        // The last letter is left out, so the shift is at least 1 and the search always advances.
        // Later positions overwrite earlier ones: "t" at 3 gives 12, then "t" at 8 gives the final
        // 7.
        for (std::size_t i = 0; i + 1 < m; ++i) {
            const auto shift = static_cast<std::uint8_t>(m - 1 - i);
            t[static_cast<unsigned char>(kSigned[i])] = shift;
            const char c = kSigned[i];
            // The capital gets the same shift as the small letter, otherwise a mixed-case match
            // could be jumped over.
            t[static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c)] = shift;
        }
        return t;
    }();
    // Text shorter than 16 characters never enters the loop.
    for (std::size_t i = 0; i + m <= all.size();) {
        const unsigned char last = static_cast<unsigned char>(all[i + m - 1]);
        if (ascii_lower(static_cast<char>(last)) == 'd' && ascii_iequals(all.substr(i, m), kSigned)) return true;
        // "d" occurs only at the end of the searched text, so a window that ended in "d" but did
        // not match is left by a full 16.
        i += kSkip[last];
    }
    return false;
}

// Looks in the top header first; the body is searched only when the header mentions a multipart,
// since a signed part can then lie deeper.
bool worth_analysing(ByteView raw) {
    const std::string header = lower(utf8_lossy(as_text(mime_split_header_body(raw).header)));
    for (std::string_view needle : {"multipart/signed", "multipart/encrypted", "pkcs7-mime", "\nautocrypt:", ".p7m"})
        if (header.find(needle) != std::string::npos) return true;
    // The needle above starts with a line break, which an Autocrypt field on the very first line
    // does not have.
    if (header.starts_with("autocrypt:")) return true;
    if (header.find("multipart/") != std::string::npos && raw.size() >= 16) {
        if (contains_multipart_signed(as_text(raw))) return true;
    }
    return false;
}

VerifyContext verify_context(const DetailEnv& env) {
    VerifyContext ctx;
    // The verifier keeps this plain pointer, so the context must not outlive the backend held by
    // env.
    const SecurityBackend* backend = env.security.get();
    ctx.verifier = [backend](std::span<const std::uint8_t> data, std::span<const std::uint8_t> sig) {
        return backend->gpg_verify_detached(data, sig);
    };
    ctx.anchors = &backend->smime_anchors();
    ctx.now = env.clock->unix_seconds();
    return ctx;
}

struct AutocryptHeader {
    std::optional<std::string> addr;
    bool prefer_encrypt = false;
    std::optional<std::string> keydata;
    bool valid = true;
};

AutocryptHeader parse_autocrypt(std::string_view value) {
    AutocryptHeader h;
    std::size_t pos = 0;
    // The last attribute sets pos to one past the size, which ends the loop. An empty value gives
    // one empty attribute, which is skipped for lack of "=".
    while (pos <= value.size()) {
        std::size_t semi = value.find(';', pos);
        if (semi == std::string_view::npos) semi = value.size();
        const std::string_view attr = value.substr(pos, semi - pos);
        pos = semi + 1;
        // Splitting at the first "=" keeps base64 padding: "keydata=AA==" gives the value "AA==".
        const std::size_t eq = attr.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string name = lower(trim(attr.substr(0, eq)));
        const std::string_view v = trim(attr.substr(eq + 1));
        if (name == "addr") {
            h.addr = lower(v);
        } else if (name == "prefer-encrypt") {
            h.prefer_encrypt = ascii_iequals(v, "mutual");
        } else if (name == "keydata") {
            // Folded headers leave blanks inside the base64 text; they are removed before it is
            // decoded.
            std::string compact;
            for (char c : v)
                if (!is_space(c)) compact += c;
            h.keydata = std::move(compact);
        } else if (!name.starts_with("_")) {
            h.valid = false;  // an unknown critical attribute
        }
    }
    return h;
}

std::optional<AutocryptKey> autocrypt_of(std::string_view header_block, const std::string& sender) {
    const std::string want = lower(trim(sender));
    std::optional<AutocryptHeader> candidate;
    int candidates = 0;
    for (const std::string& value : mime_header_values(header_block, "autocrypt")) {
        AutocryptHeader h = parse_autocrypt(value);
        // Headers that are invalid, incomplete or for another address are not counted, so they
        // cannot spoil a single good one.
        if (!h.valid || !h.addr || !h.keydata || *h.addr != want) continue;
        ++candidates;
        candidate = std::move(h);
    }
    // Two matching headers give no key at all, since nothing tells which one holds.
    if (candidates != 1) return std::nullopt;
    auto key = base64_decode(*candidate->keydata);
    if (!key) return std::nullopt;
    AutocryptKey out;
    out.addr = *candidate->addr;
    out.prefer_encrypt = candidate->prefer_encrypt;
    out.fingerprint = pgp_key_fingerprint(*key);
    out.keydata = *candidate->keydata;
    return out;
}

void smime_steps(const DetailEnv& env, std::string_view header_block, ByteView body, const MimeParams& ct,
                 const std::optional<std::string>& sender, std::optional<SignatureCheck>& signature,
                 std::optional<Encryption>& encryption, std::optional<std::vector<std::uint8_t>>& inner) {
    const std::vector<std::uint8_t> decoded = decode_content_transfer_encoding(header_block, as_text(body));
    const auto smime_type = ct.get("smime-type");
    const bool signed_data = smime_type && lower(*smime_type) == "signed-data";
    // Unless the type says signed-data, the content is tried as encrypted first; a missing
    // smime-type is therefore settled by the data itself.
    if (!signed_data) {
        if (auto recipients = env.security->cms_enveloped_recipients(decoded)) {
            Encryption e;
            e.scheme = Scheme::Smime;
            e.recipients = std::move(*recipients);
            e.can_decrypt = true;
            encryption = std::move(e);
            return;
        }
    }
    // There are three outcomes: no content ends the analysis, plain content becomes inner without
    // a signature, and the remaining case goes on to verification.
    UnsignedContent unsigned_content = env.security->cms_unsigned_content(decoded);
    if (std::holds_alternative<NoContent>(unsigned_content)) return;
    if (auto* content = std::get_if<std::vector<std::uint8_t>>(&unsigned_content)) {
        inner = std::move(*content);
        return;
    }
    SmimeVerification v = env.security->smime_verify_signed(decoded, sender, env.clock->unix_seconds());
    signature = std::move(v.check);
    inner = std::move(v.content);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> pgp_mime_payload(ByteView part) {
    const HeaderBody hb = mime_split_header_body(part);
    // The part's own transfer encoding has to be undone before the armour can be recognised.
    const std::vector<std::uint8_t> body = decode_content_transfer_encoding(as_text(hb.header), as_text(hb.body));
    return pgp_dearmor(body);
}

SecurityAnalysis analyze_message_security(const DetailEnv& env, ByteView raw, const std::optional<std::string>& sender) {
    SecurityAnalysis out;
    if (!worth_analysing(raw)) return out;
    const HeaderBody hb = mime_split_header_body(raw);
    const std::string_view header_block = as_text(hb.header);
    const auto content_types = mime_header_values(header_block, "content-type");
    const MimeParams ct = parse_mime_params(content_types.empty() ? std::string_view() : content_types.front());

    std::optional<SignatureCheck> signature;
    std::optional<Encryption> encryption;
    const std::string& main = ct.value;
    const auto protocol = ct.get("protocol");
    if (main == "multipart/signed") {
        signature = verify_signed_part(ct, hb.body, sender, verify_context(env));
    } else if (main == "multipart/encrypted" && protocol && ascii_iequals(*protocol, "application/pgp-encrypted")) {
        Encryption e;
        e.scheme = Scheme::Openpgp;
        e.can_decrypt = true;
        // In PGP/MIME the second part carries the ciphertext. If it cannot be reached or
        // dearmored, the message still counts as encrypted, just without recipients.
        if (auto boundary = find_boundary_param(ct)) {
            const auto parts = split_multipart_parts(hb.body, *boundary);
            if (parts.size() >= 2)
                if (auto payload = pgp_mime_payload(parts[1])) e.recipients = pgp_recipient_key_ids(pgp_list_packets(*payload));
        }
        encryption = std::move(e);
    } else if (main == "application/pkcs7-mime" || main == "application/x-pkcs7-mime") {
        smime_steps(env, header_block, hb.body, ct, sender, signature, encryption, out.inner);
    } else if (main.starts_with("multipart/") && main != "multipart/report") {
        signature = scan_mime_security(ct, hb.body, sender, verify_context(env), kScanDepth);
    }

    std::optional<AutocryptKey> autocrypt;
    if (sender && main != "multipart/report") autocrypt = autocrypt_of(header_block, *sender);

    // Security stays empty when nothing was found, even if inner was filled by unsigned S/MIME
    // content.
    if (signature || encryption || autocrypt) out.security = MailSecurity{signature, encryption, autocrypt};
    return out;
}

}  // namespace velta::mail

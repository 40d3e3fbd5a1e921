/*
 * Wraps a finished message in S/MIME or OpenPGP protection and finds the sender's and recipients'
 * keys for it. The message is split at its empty line and its headers are sorted into those that
 * stay outside and those that are encrypted with the body. The plan's variant then picks the
 * wrapper: S/MIME reads the entity as separate views, while gpg gets one contiguous copy that is
 * overwritten with zeros afterwards. Failures of wrapping come back as text in the result variant.
 * The lookups compare normalized addresses, so certificate and key searches follow one spelling.
 */
#include "mail/security/outgoing_protection.h"

#include <algorithm>

#include "core/ascii_case.h"
#include "text/utf8_lossy.h"
#include "mail/security/certificate.h"
#include "mail/security/certificate_lists.h"
#include "mail/security/cms/smime_build.h"
#include "mail/security/cms/smime_enveloped_message.h"
#include "mail/security/crlf_canonicalize.h"
#include "mail/security/mime/mime_parts.h"
#include "text/normalize_address.h"
#include "mail/security/pgp/gpg_process.h"
#include "mail/security/pgp/key_listing.h"
#include "mail/security/recipient_lists.h"

namespace velta::mail {

namespace {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// outer stays readable above the protected content, entity goes inside it. Both hold complete
// lines ending in CRLF, so they can be joined without adding separators.
struct HeaderGroups {
    std::string outer;
    std::string entity;
};

bool is_content_header(std::string_view line) {
    const auto colon = line.find(':');
    const std::string_view name = colon == std::string_view::npos ? line : line.substr(0, colon);
    // The prefix "content-" has eight characters; anything shorter cannot match and is sorted as
    // an outer header.
    if (name.size() < 8) return false;
    std::string lower(name.substr(0, 8));
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "content-";
}

// Content-* lines describe the entity and go inside the protection; the
// rest (addresses, subject, ids) stays readable for transport.
HeaderGroups sort_headers(ByteView header) {
    HeaderGroups g;
    const std::string_view text(reinterpret_cast<const char*>(header.data()), header.size());
    bool last_entity = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // After a last line without LF, end is the text size and pos goes one past it, which ends
        // the loop.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const bool continuation = line[0] == ' ' || line[0] == '\t';
        // A folded line leaves last_entity as it was and so follows its header. Otherwise the
        // boundary on the second line of a Content-Type would land outside the encryption.
        if (!continuation) last_entity = line[0] != ':' && is_content_header(line);
        std::string& target = last_entity ? g.entity : g.outer;
        target.append(line);
        target.append("\r\n");
    }
    return g;
}

std::string armour_crlf(const Bytes& armoured) {
    const std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(armoured.data()), armoured.size()));
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The CR of a CRLF pair is skipped because the LF adds its own: "a\r\nb\n" becomes
        // "a\r\nb\r\n", with no CR doubled. A CR without LF is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n') out += '\r';
        out += text[i];
    }
    // The closing delimiter is appended directly after this text and is recognized only at the
    // start of a line, so the armour must end with a line break.
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
    return out;
}

std::variant<Bytes, std::string> wrap_openpgp(const HeaderGroups& g, const Bytes& entity,
                                              const OpenPgpProtection& plan, const GpgHome& home) {
    Bytes canonical = crlf_canonicalize(entity);
    auto encrypted = gpg_encrypt(home, canonical, plan.fingerprints);
    // Stands before the error check so that the plaintext copy is overwritten whether gpg
    // succeeded or not.
    std::fill(canonical.begin(), canonical.end(), 0);
    if (!encrypted) return encrypted.error().inner();
    auto hex = random_boundary_hex();
    if (!hex) return std::string(smime_wrap_error_text(SmimeWrapError::NoRandomness));
    // The random part keeps the boundary from matching a line of the armoured text, which would
    // end the part early.
    const std::string b = "----corvane-pgp-" + *hex;
    Bytes out;
    append(out, g.outer);
    append(out,
           "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\";\r\n"
           " boundary=\"" + b + "\"\r\n"
           "\r\n"
           "This is an OpenPGP/MIME encrypted message (RFC 3156).\r\n"
           "--" + b + "\r\n"
           "Content-Type: application/pgp-encrypted\r\n"
           "Content-Description: PGP/MIME version identification\r\n"
           "\r\n"
           "Version: 1\r\n"
           "\r\n"
           "--" + b + "\r\n"
           "Content-Type: application/octet-stream; name=\"encrypted.asc\"\r\n"
           "Content-Description: OpenPGP encrypted message\r\n"
           "Content-Disposition: inline; filename=\"encrypted.asc\"\r\n"
           "\r\n");
    append(out, armour_crlf(*encrypted));
    append(out, "--" + b + "--\r\n");
    return out;
}

// The entity is given in pieces (its Content-* lines, the empty line, the
// body as it lies in the message) and never copied whole.
std::variant<Bytes, std::string> wrap_smime(const HeaderGroups& g, std::span<const ByteView> entity,
                                            const SmimeProtection& plan, std::int64_t now) {
    // The string ends with the empty line that closes the headers, so the encoded content can
    // follow directly.
    const std::string headers = g.outer +
                                "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=\"smime.p7m\"\r\n"
                                "Content-Transfer-Encoding: base64\r\n"
                                "Content-Disposition: attachment; filename=\"smime.p7m\"\r\n"
                                "\r\n";
    // The signer is passed as a pointer into the plan, or null when the plan has no signing
    // identity.
    auto built = smime_enveloped_message(headers, entity, plan.recipient_certificates,
                                         plan.signer ? &*plan.signer : nullptr, now);
    if (auto* e = std::get_if<SmimeWrapError>(&built)) return std::string(smime_wrap_error_text(*e));
    return std::move(std::get<Bytes>(built));
}

}  // namespace

std::variant<std::vector<std::uint8_t>, std::string> outgoing_wrap(ByteView message,
                                                                   const OutgoingProtection& plan,
                                                                   const GpgHome& home, std::int64_t now) {
    const HeaderBody split = mime_split_header_body(message);
    HeaderGroups groups = sort_headers(split.header);
    // MIME's default type is written out when the message has no Content-* header, so the
    // encrypted entity always describes itself.
    if (groups.entity.empty()) groups.entity = "Content-Type: text/plain; charset=us-ascii\r\n";
    if (const auto* smime = std::get_if<SmimeProtection>(&plan)) {
        constexpr std::string_view kBlank = "\r\n";
        // These views point into groups.entity and message, so neither may change before
        // wrap_smime returns.
        const ByteView entity[] = {
            ByteView(reinterpret_cast<const std::uint8_t*>(groups.entity.data()), groups.entity.size()),
            ByteView(reinterpret_cast<const std::uint8_t*>(kBlank.data()), kBlank.size()),
            split.body,
        };
        return wrap_smime(groups, entity, *smime, now);
    }
    Bytes entity;
    // The 2 is for the empty line's CRLF. With the exact size reserved the vector does not
    // reallocate, so the fill below covers the only buffer this function made.
    entity.reserve(groups.entity.size() + 2 + split.body.size());
    append(entity, groups.entity);
    append(entity, "\r\n");
    entity.insert(entity.end(), split.body.begin(), split.body.end());
    auto out = wrap_openpgp(groups, entity, std::get<OpenPgpProtection>(plan), home);
    std::fill(entity.begin(), entity.end(), 0);
    return out;
}

// Builds the identity field by field, with new SecretBytes made from the key's bytes; a field
// added to SmimeIdentity has to be added here as well.
storage::SmimeIdentity copy_identity(const storage::SmimeIdentity& id) {
    storage::SmimeIdentity out;
    out.cert = id.cert;
    out.key_pkcs8 = SecretBytes(id.key_pkcs8.bytes().data(), id.key_pkcs8.size());
    return out;
}

// First keeps the identities whose certificate passes the RSA check at the given time, then
// prefers one that lists the address. If none does, the first usable one is returned, so a result
// does not prove that the certificate belongs to the address.
std::optional<std::vector<std::uint8_t>> smime_find_certificate_for(
    std::span<const storage::SmimeIdentity> identities, std::string_view address, std::int64_t now) {
    std::vector<const storage::SmimeIdentity*> usable;
    for (const auto& id : identities)
        if (smime_certificate_has_rsa_key(id.cert, now)) usable.push_back(&id);
    if (usable.empty()) return std::nullopt;
    const std::string wanted = normalize_address(address);
    for (const auto* id : usable) {
        const auto emails = certificate_email_addresses(id->cert);
        if (std::find(emails.begin(), emails.end(), wanted) != emails.end()) return id->cert;
    }
    return usable.front()->cert;
}

// Unlike the certificate lookup there is no fallback: an identity that cannot sign for this
// address is never returned, and the result is then empty.
std::optional<storage::SmimeIdentity> smime_find_signing_identity(std::span<const storage::SmimeIdentity> identities,
                                                                  std::string_view sender, std::int64_t now) {
    const std::string address = normalize_address(sender);
    for (const auto& id : identities)
        if (smime_certificate_can_sign_for(id.cert, address, now)) return copy_identity(id);
    return std::nullopt;
}

std::optional<std::vector<std::string>> openpgp_recipient_fingerprints(const GpgHome& home,
                                                                       std::span<const std::string> recipients,
                                                                       std::string_view sender) {
    auto fingerprints = openpgp_fingerprints_for_all(recipients, home);
    // An empty optional is passed on as it is, so a caller can tell a failed lookup from an empty
    // list.
    if (!fingerprints) return std::nullopt;
    // The sender's own key is added when there is one, and its absence is no failure. Sorting
    // afterwards brings equal fingerprints together, so a sender who is also a recipient appears
    // once.
    if (auto own = gpg_list_keys(home, normalize_address(sender), true)) fingerprints->push_back(*own);
    std::sort(fingerprints->begin(), fingerprints->end());
    fingerprints->erase(std::unique(fingerprints->begin(), fingerprints->end()), fingerprints->end());
    return fingerprints;
}

bool gpg_available() {
    GpgInvocation inv;
    inv.args = {"--version"};
    inv.deadline = GpgLimits{}.listing;
    const GpgProcessResult r = run_gpg_process(std::move(inv));
    // Only a failure to start the program counts as unavailable. A gpg that starts and then fails
    // in another way, such as by passing the deadline, still counts as present.
    return !r.error || r.error->kind != GpgProcessError::Kind::Start;
}

SchemeCoverage openpgp_coverage(const GpgHome& home, std::span<const std::string> recipients,
                                std::string_view sender) {
    SchemeCoverage c;
    if (!gpg_available()) {
        // Without gpg no key can be looked up, so every recipient is reported missing and the
        // function returns before the calls that need gpg.
        c.missing = normalize_addresses(recipients);
        return c;
    }
    c.available = true;
    c.own_key = gpg_list_keys(home, normalize_address(sender), true).has_value();
    c.missing = recipients_without_openpgp_key(recipients, home);
    return c;
}

}  // namespace velta::mail

/*
 * Finds and checks signatures in MIME bodies. verify_signed_part splits a multipart/signed body,
 * decodes the signature part and picks OpenPGP or S/MIME by the protocol parameter.
 * scan_mime_security follows first parts down through nested multiparts until it meets a signed
 * one, then marks that result as partial. None means that no signature of a known form was
 * reached, while a signature that could not be checked still gives a SignatureCheck.
 */
#include "mail/security/signed_part.h"

#include <string_view>

#include "mail/security/b64_lenient.h"
#include "mail/security/mime_header_values.h"
#include "mail/security/cms/verify_signed.h"
#include "mail/security/crlf_canonicalize.h"
#include "mail/security/mime/mime_parts.h"
#include "mail/security/pgp/armour.h"
#include "mail/security/pgp/signature_issuer.h"
#include "mail/security/pgp/verification_result.h"
#include "mail/security/trust_anchors.h"

namespace velta::mail {

namespace {

// Limit on the parts of one scanned multipart; with 17 the scan gives none.
constexpr std::size_t kMaxParts = 16;

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A view without a copy: the bytes must outlive it.
std::string_view as_text(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Transfer decoding of a signature part: base64 read leniently, the
// identity encodings as they stand. A signature part never travels
// quoted-printable in practice.
std::vector<std::uint8_t> decode_signature_body(ByteView header, ByteView body) {
    const auto cte = raw_header_value(header, "content-transfer-encoding");
    // A substring match, so spaces or other text around the token do no harm. Without the header
    // the body is taken as it stands.
    if (!cte || lower(*cte).find("base64") == std::string::npos) return {body.begin(), body.end()};
    return b64_decode_lenient(as_text(body));
}

SignatureCheck verify_openpgp(ByteView content, const std::vector<std::uint8_t>& signature,
                              const std::optional<std::string>& sender, const VerifyContext& ctx) {
    // The dearmored form serves only to read the issuer; the verifier gets the signature as it
    // arrived. When dearmoring yields nothing, the bytes are read as a binary signature.
    const auto binary = pgp_dearmor(signature);
    const auto issuer = pgp_signature_issuer(binary ? ByteView(*binary) : ByteView(signature));
    // OpenPGP signatures in MIME are made over CRLF line ends, so content stored with bare LF
    // would otherwise fail.
    const std::vector<std::uint8_t> canonical = crlf_canonicalize(content);
    // An absent verifier becomes an error here, so it shares the path of a verifier that failed to
    // run.
    Result<GpgReport> report = ctx.verifier ? ctx.verifier(canonical, signature)
                                            : Result<GpgReport>(AppError::message("no verifier"));
    if (report.ok()) return gpg_status_to_check(*report, issuer, sender);
    // The empty report lets issuer and sender be passed through the usual mapping; status and
    // reason are then set by hand, whatever that mapping chose.
    SignatureCheck c = gpg_status_to_check(GpgReport{}, issuer, sender);
    c.status = SigStatus::Unverifiable;
    c.reason = Reason::NoVerifier;
    return c;
}

}  // namespace

// The first occurrence wins when a header is repeated.
std::optional<std::string> raw_header_value(ByteView header, std::string_view name) {
    auto values = mime_header_values(as_text(header), name);
    if (values.empty()) return std::nullopt;
    return std::move(values.front());
}

std::optional<SignatureCheck> verify_signed_part(const MimeParams& content_type, ByteView body,
                                                 const std::optional<std::string>& sender, const VerifyContext& ctx) {
    const std::string protocol = lower(content_type.get("protocol").value_or(""));
    const auto boundary = content_type.get("boundary");
    if (!boundary) return std::nullopt;
    const auto parts = split_multipart_parts(body, *boundary);
    if (parts.size() < 2) return std::nullopt;
    // Only the signature part is split. parts[0] goes to the verifiers whole, since its own
    // headers are covered by the signature.
    const HeaderBody sig_part = mime_split_header_body(parts[1]);
    const std::vector<std::uint8_t> signature = decode_signature_body(sig_part.header, sig_part.body);
    if (protocol == "application/pgp-signature") return verify_openpgp(parts[0], signature, sender, ctx);
    if (protocol == "application/pkcs7-signature" || protocol == "application/x-pkcs7-signature") {
        const TrustAnchors& anchors = ctx.anchors ? *ctx.anchors : builtin_trust_anchors();
        return smime_verify_signed(parts[0], signature, sender, anchors, ctx.now).check;
    }
    return std::nullopt;
}

std::optional<SignatureCheck> scan_mime_security(const MimeParams& content_type, ByteView body,
                                                 const std::optional<std::string>& sender, const VerifyContext& ctx,
                                                 std::uint8_t depth) {
    // Depth counts the multipart levels still allowed: with 1 this level is examined, but a
    // multipart nested in its first part gets 0 and ends the scan.
    if (depth == 0 || content_type.params.empty()) return std::nullopt;
    const auto boundary = content_type.get("boundary");
    if (!boundary) return std::nullopt;
    const auto parts = split_multipart_parts(body, *boundary);
    if (parts.empty() || parts.size() > kMaxParts) return std::nullopt;
    // Everything after the first part must be plain text or have an empty type, as with a mailing
    // list footer. A single HTML part or attachment there ends the scan with none.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto ct = raw_header_value(mime_split_header_body(parts[i]).header, "content-type");
        const MimeParams p = parse_mime_params(ct.value_or(""));
        if (!(p.value.empty() || p.value == "text/plain")) return std::nullopt;
    }
    const HeaderBody first = mime_split_header_body(parts[0]);
    const auto ct = raw_header_value(first.header, "content-type");
    if (!ct) return std::nullopt;
    const MimeParams p = parse_mime_params(*ct);
    std::optional<SignatureCheck> found;
    // p describes the first part, so its boundary belongs with first.body, not with the outer
    // body.
    if (p.value == "multipart/signed") found = verify_signed_part(p, first.body, sender, ctx);
    else if (p.value.starts_with("multipart/"))
        found = scan_mime_security(p, first.body, sender, ctx, static_cast<std::uint8_t>(depth - 1));
    // A signed first part followed by unsigned text never stands for the
    // whole message, nor reaches the certificate store as complete.
    if (found) {
        found->partial = true;
        // Only a Verified status is lowered; other results keep their status and reason. In nested
        // multiparts this runs again at each outer level and changes nothing more.
        if (found->status == SigStatus::Verified) {
            found->status = SigStatus::Unverifiable;
            found->reason = Reason::Partial;
        }
    }
    return found;
}

}  // namespace velta::mail

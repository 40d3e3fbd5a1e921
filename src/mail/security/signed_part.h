#pragma once
// Verdicts on the signed parts of fetched mail (S/MIME and OpenPGP), and the
// search for a signed entity nested as the first part of other multiparts.

#include <cstdint>
#include <optional>
#include <string>

#include "mail/security/der/der_element.h"
#include "mail/security/mime/mime_params.h"
#include "mail/security/pgp/gpg_runner.h"
#include "records/mail_security.h"

namespace velta::mail {

class TrustAnchors;

// Built by the analysis for one message.
struct VerifyContext {
    DetachedVerifier verifier;                  // gpg_verify_detached with no home
    const TrustAnchors* anchors = nullptr;      // the built-in roots
    std::int64_t now = 0;                       // Unix seconds
};

// None when the entity cannot be verified at all (no boundary, fewer than
// two parts, another protocol).
std::optional<SignatureCheck> verify_signed_part(const MimeParams& content_type, ByteView body,
                                                 const std::optional<std::string>& sender, const VerifyContext& ctx);
// A multipart/signed found as the first part (up to `depth` levels) of
// multiparts whose other parts are all plain text. Its check is marked
// partial, and a verified one becomes unverifiable for reason partial.
std::optional<SignatureCheck> scan_mime_security(const MimeParams& content_type, ByteView body,
                                                 const std::optional<std::string>& sender, const VerifyContext& ctx,
                                                 std::uint8_t depth);

// The first value of header `name` in a raw header block, unfolded and
// trimmed; none
// when the field is absent.
std::optional<std::string> raw_header_value(ByteView header, std::string_view name);

}  // namespace velta::mail

#pragma once
// The verdict on an S/MIME signature: read the SignedData, find the signer
// among the carried certificates, check algorithms, attributes, digest and
// signature, validate the path to an anchor, then match the sender. The first
// station that fails decides; only the first SignerInfo counts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mail/security/der/der_element.h"
#include "mail/security/trust_anchors.h"
#include "records/mail_security.h"

namespace velta::mail {

struct SmimeVerification {
    SignatureCheck check;
    // The encapsulated content, when no separate content was given and the
    // SignedData carries one, whatever the verdict.
    std::optional<std::vector<std::uint8_t>> content;
};

// `signed_data` is the whole ContentInfo; callers pass builtin_trust_anchors()
// and the present time.
SmimeVerification smime_verify_signed(const std::optional<ByteView>& separate_content, ByteView signed_data,
                                      const std::optional<std::string>& sender, const TrustAnchors& anchors,
                                      std::int64_t now);

}  // namespace velta::mail

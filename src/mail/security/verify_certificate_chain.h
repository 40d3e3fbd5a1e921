#pragma once
// Path validation of a signer's certificate for e-mail protection: web PKI
// rules, no revocation, an extended key usage required only where present.

#include <cstdint>
#include <optional>
#include <span>

#include "mail/security/chain_failure.h"
#include "mail/security/trust_anchors.h"

namespace velta::mail {

// None on success. Times before 1970 validate at 0.
std::optional<ChainFailure> verify_certificate_chain(ByteView end_entity, const TrustAnchors& anchors,
                                                     std::span<const ByteView> intermediates, std::int64_t time);

}  // namespace velta::mail

#pragma once
// Path validation for chains whose certificates are signed with ML-DSA, which
// the system's OpenSSL cannot check: the same web PKI rules, run by Botan.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mail/security/chain_failure.h"
#include "mail/security/der/der_element.h"

namespace velta::mail {

// True when the signature algorithm of any of these certificates is
// ML-DSA-44, -65 or -87.
bool signed_with_ml_dsa(std::span<const ByteView> certificate_ders);

struct MlDsaPathResult {
    std::optional<ChainFailure> failure;
    // The validated path, end entity first, anchor last (empty on failure).
    std::vector<std::vector<std::uint8_t>> path;
};

MlDsaPathResult validate_ml_dsa_path(ByteView end_entity, std::span<const ByteView> anchors,
                                     std::span<const ByteView> intermediates, std::int64_t time);

}  // namespace velta::mail

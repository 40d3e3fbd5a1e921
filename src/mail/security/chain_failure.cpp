/*
 * Turns a path failure into text. The kind is used as an index into a fixed table of names, and
 * the text routine then adds either two times, a context or nothing, depending on the kind. The
 * output is built from the failure value alone, with no shared state that changes.
 */
#include "mail/security/chain_failure.h"

#include <array>

#include <fmt/format.h>

namespace velta::mail {

// The enum value is the index, so the table must keep the exact order and count of
// ChainFailureKind: CertExpired has value 3 and takes the fourth name. A kind added in the middle
// of the enum without its name here would shift the names after it.
std::string_view chain_failure_name(ChainFailureKind kind) {
    static constexpr std::array<std::string_view, 50> kNames = {
        "BadDer",
        "BadDerTime",
        "CaUsedAsEndEntity",
        "CertExpired",
        "CertNotValidForName",
        "CertNotValidYet",
        "CertRevoked",
        "CrlExpired",
        "EmptyEkuExtension",
        "EndEntityUsedAsCa",
        "ExtensionValueInvalid",
        "InvalidCertValidity",
        "InvalidCrlNumber",
        "InvalidNetworkMaskConstraint",
        "InvalidSerialNumber",
        "InvalidCrlSignatureForPublicKey",
        "InvalidSignatureForPublicKey",
        "IssuerNotCrlSigner",
        "MalformedDnsIdentifier",
        "MalformedExtensions",
        "MalformedNameConstraint",
        "MaximumNameConstraintComparisonsExceeded",
        "MaximumPathBuildCallsExceeded",
        "MaximumPathDepthExceeded",
        "MaximumSignatureChecksExceeded",
        "NameConstraintViolation",
        "PathLenConstraintViolated",
        "RequiredEkuNotFound",
        "RequiredEkuNotFoundContext",
        "SignatureAlgorithmMismatch",
        "TrailingData",
        "UnknownIssuer",
        "UnknownRevocationStatus",
        "UnsupportedCertVersion",
        "UnsupportedCriticalExtension",
        "UnsupportedCrlIssuingDistributionPoint",
        "UnsupportedCrlVersion",
        "UnsupportedDeltaCrl",
        "UnsupportedIndirectCrl",
        "UnsupportedNameType",
        "UnsupportedRevocationReason",
        "UnsupportedRevocationReasonsPartitioning",
        "UnsupportedCrlSignatureAlgorithm",
        "UnsupportedCrlSignatureAlgorithmContext",
        "UnsupportedSignatureAlgorithm",
        "UnsupportedSignatureAlgorithmContext",
        "UnsupportedCrlSignatureAlgorithmForPublicKey",
        "UnsupportedCrlSignatureAlgorithmForPublicKeyContext",
        "UnsupportedSignatureAlgorithmForPublicKey",
        "UnsupportedSignatureAlgorithmForPublicKeyContext",
    };
    // There is no range check, so the kind must be one of the declared enumerators.
    return kNames[static_cast<std::size_t>(kind)];
}

std::string chain_failure_text(const ChainFailure& f) {
    const std::string_view name = chain_failure_name(f.kind);
    // The label tells which bound `limit` holds for this kind; null means that the kind has no
    // times to print.
    const char* second = f.kind == ChainFailureKind::CertExpired      ? "not_after"
                         : f.kind == ChainFailureKind::CertNotValidYet ? "not_before"
                         : f.kind == ChainFailureKind::CrlExpired      ? "next_update"
                                                                       : nullptr;
    // For CertExpired with time 200 and limit 100 this gives "CertExpired { time: UnixTime(200),
    // not_after: UnixTime(100) }". The doubled braces are how fmt writes a literal brace.
    if (second)
        return fmt::format("{} {{ time: UnixTime({}), {}: UnixTime({}) }}", name, f.time, second, f.limit);
    // A new kind that carries a context must be listed here, or the default branch prints its bare
    // name and drops the context.
    switch (f.kind) {
        case ChainFailureKind::CertNotValidForName:
        case ChainFailureKind::RequiredEkuNotFoundContext:
        case ChainFailureKind::TrailingData:
        case ChainFailureKind::UnsupportedCrlSignatureAlgorithmContext:
        case ChainFailureKind::UnsupportedSignatureAlgorithmContext:
        case ChainFailureKind::UnsupportedCrlSignatureAlgorithmForPublicKeyContext:
        case ChainFailureKind::UnsupportedSignatureAlgorithmForPublicKeyContext:
            return fmt::format("{}({})", name, f.context);
        default:
            return std::string(name);
    }
}

}  // namespace velta::mail

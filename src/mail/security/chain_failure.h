/*
 * Defines the reason a path was refused as one flat value: a kind, plus times or a context that
 * have a meaning for some kinds only. Code that builds a failure fills the fields its kind calls
 * for, and the text routine picks the fields to print by looking at the kind, not at whether they
 * are filled.
 */
#pragma once
// Why a certificate path was not accepted.

#include <cstdint>
#include <string>
#include <string_view>

namespace velta::mail {

// Values run from 0 without gaps and index the name table in chain_failure.cpp, so both lists must
// be changed together and in the same order.
enum class ChainFailureKind : std::uint8_t {
    BadDer,
    BadDerTime,
    CaUsedAsEndEntity,
    CertExpired,
    CertNotValidForName,
    CertNotValidYet,
    CertRevoked,
    CrlExpired,
    EmptyEkuExtension,
    EndEntityUsedAsCa,
    ExtensionValueInvalid,
    InvalidCertValidity,
    InvalidCrlNumber,
    InvalidNetworkMaskConstraint,
    InvalidSerialNumber,
    InvalidCrlSignatureForPublicKey,
    InvalidSignatureForPublicKey,
    IssuerNotCrlSigner,
    MalformedDnsIdentifier,
    MalformedExtensions,
    MalformedNameConstraint,
    MaximumNameConstraintComparisonsExceeded,
    MaximumPathBuildCallsExceeded,
    MaximumPathDepthExceeded,
    MaximumSignatureChecksExceeded,
    NameConstraintViolation,
    PathLenConstraintViolated,
    RequiredEkuNotFound,
    RequiredEkuNotFoundContext,
    SignatureAlgorithmMismatch,
    TrailingData,
    UnknownIssuer,
    UnknownRevocationStatus,
    UnsupportedCertVersion,
    UnsupportedCriticalExtension,
    UnsupportedCrlIssuingDistributionPoint,
    UnsupportedCrlVersion,
    UnsupportedDeltaCrl,
    UnsupportedIndirectCrl,
    UnsupportedNameType,
    UnsupportedRevocationReason,
    UnsupportedRevocationReasonsPartitioning,
    UnsupportedCrlSignatureAlgorithm,
    UnsupportedCrlSignatureAlgorithmContext,
    UnsupportedSignatureAlgorithm,
    UnsupportedSignatureAlgorithmContext,
    UnsupportedCrlSignatureAlgorithmForPublicKey,
    UnsupportedCrlSignatureAlgorithmForPublicKeyContext,
    UnsupportedSignatureAlgorithmForPublicKey,
    UnsupportedSignatureAlgorithmForPublicKeyContext,
};

// A default-constructed value already reads as a BadDer failure, not as success; a caller has to
// express "no failure" in some other way.
struct ChainFailure {
    ChainFailureKind kind = ChainFailureKind::BadDer;
    std::int64_t time = 0;   // the validation time, for the three kinds with times
    std::int64_t limit = 0;  // not_after, not_before or next_update
    std::string context;     // for the kinds that carry one

    // Compares the times and the context too, so two CertExpired failures checked at different
    // moments are unequal.
    bool operator==(const ChainFailure&) const = default;
};

std::string_view chain_failure_name(ChainFailureKind kind);
// "CertExpired { time: UnixTime(…), not_after: UnixTime(…) }", "Name(context)"
// or the bare name.
std::string chain_failure_text(const ChainFailure& failure);

}  // namespace velta::mail

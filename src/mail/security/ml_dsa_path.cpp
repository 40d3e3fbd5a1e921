/*
 * Decides whether a chain involves ML-DSA signatures and, for such chains, has Botan build and
 * check the path. OpenSSL is used only to read each certificate's signature algorithm. Validation
 * parses the inputs into Botan objects, runs the path check at the given time, and translates a
 * Botan status into the ChainFailure that callers know. A result therefore carries either a
 * failure or the DER certificates of the path.
 */
#include "mail/security/ml_dsa_path.h"

#include <botan/certstor.h>
#include <botan/pkix_enums.h>
#include <botan/x509cert.h>
#include <botan/x509path.h>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace velta::mail {

namespace {

constexpr std::array<std::string_view, 3> kMlDsaOids{
    "2.16.840.1.101.3.4.3.17", "2.16.840.1.101.3.4.3.18", "2.16.840.1.101.3.4.3.19"};

// As deep as the OpenSSL validation allows: eight intermediates.
constexpr std::size_t kMaxPathLength = 10;

bool ml_dsa_signature(ByteView der) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x) return false;
    const X509_ALGOR* alg = nullptr;
    // The algorithm pointer belongs to the certificate, so x is freed only after the OID has been
    // read.
    X509_get0_signature(nullptr, &alg, x);
    bool found = false;
    if (alg) {
        const ASN1_OBJECT* oid = nullptr;
        X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
        char buf[64];
        // The last argument asks for the dotted number even where OpenSSL knows a name, so the
        // comparison does not depend on its object table.
        const int n = oid ? OBJ_obj2txt(buf, sizeof buf, oid, 1) : 0;
        // OBJ_obj2txt returns the length the full text needs, so a value of 64 or more means the
        // buffer holds a cut-off text.
        if (n > 0 && n < static_cast<int>(sizeof buf))
            found = std::find(kMlDsaOids.begin(), kMlDsaOids.end(), std::string_view(buf, n)) != kMlDsaOids.end();
    }
    X509_free(x);
    return found;
}

// Turns Botan's parse exceptions into an empty result, so callers can decide whether a bad
// certificate matters.
std::optional<Botan::X509_Certificate> botan_certificate(ByteView der) {
    try {
        return Botan::X509_Certificate(der.data(), der.size());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::int64_t seconds_of(const Botan::X509_Time& t) {
    return static_cast<std::int64_t>(t.time_since_epoch());
}

// Only the two validity cases carry times: the time of the check and the limit that was missed, or
// 0 for the limit without a certificate. Statuses not listed end as BadDer, so a new Botan status
// needs its own case to be told apart.
ChainFailure failure_of(Botan::Certificate_Status_Code code, const Botan::X509_Certificate* cert, std::int64_t time) {
    using C = Botan::Certificate_Status_Code;
    using K = ChainFailureKind;
    switch (code) {
        case C::CERT_NOT_YET_VALID:
        case C::TRUSTED_CERT_NOT_YET_VALID:
            return {K::CertNotValidYet, time, cert ? seconds_of(cert->not_before()) : 0, {}};
        case C::CERT_HAS_EXPIRED:
        case C::TRUSTED_CERT_HAS_EXPIRED:
            return {K::CertExpired, time, cert ? seconds_of(cert->not_after()) : 0, {}};
        case C::CERT_ISSUER_NOT_FOUND:
        case C::CANNOT_ESTABLISH_TRUST:
        case C::CERT_CHAIN_LOOP:
            return {K::UnknownIssuer, 0, 0, {}};
        case C::SIGNATURE_ERROR:
            return {K::InvalidSignatureForPublicKey, 0, 0, {}};
        case C::SIGNATURE_ALGO_UNKNOWN:
        case C::SIGNATURE_ALGO_BAD_PARAMS:
        case C::CERT_PUBKEY_INVALID:
            return {K::UnsupportedSignatureAlgorithm, 0, 0, {}};
        case C::SIGNATURE_METHOD_TOO_WEAK:
        case C::UNTRUSTED_HASH:
            return {K::UnsupportedSignatureAlgorithmForPublicKey, 0, 0, {}};
        case C::CA_CERT_NOT_FOR_CERT_ISSUER:
            return {K::EndEntityUsedAsCa, 0, 0, {}};
        case C::CERT_CHAIN_TOO_LONG:
            return {K::PathLenConstraintViolated, 0, 0, {}};
        case C::NAME_CONSTRAINT_ERROR:
            return {K::NameConstraintViolation, 0, 0, {}};
        case C::UNKNOWN_CRITICAL_EXTENSION:
            return {K::UnsupportedCriticalExtension, 0, 0, {}};
        case C::DUPLICATE_CERT_EXTENSION:
        case C::EXT_IN_V1_V2_CERT:
        case C::V2_IDENTIFIERS_IN_V1_CERT:
            return {K::ExtensionValueInvalid, 0, 0, {}};
        case C::CERT_IS_REVOKED:
            return {K::CertRevoked, 0, 0, {}};
        default:
            return {K::BadDer, 0, 0, {}};
    }
}

}  // namespace

// A certificate that OpenSSL cannot parse counts as not ML-DSA, and an empty list gives false.
bool signed_with_ml_dsa(std::span<const ByteView> certificate_ders) {
    return std::any_of(certificate_ders.begin(), certificate_ders.end(), ml_dsa_signature);
}

MlDsaPathResult validate_ml_dsa_path(ByteView end_entity, std::span<const ByteView> anchors,
                                     std::span<const ByteView> intermediates, std::int64_t time) {
    auto leaf = botan_certificate(end_entity);
    if (!leaf) return {ChainFailure{ChainFailureKind::BadDer, 0, 0, {}}, {}};
    // Botan takes the first certificate of this list as the end entity, so the leaf has to stay in
    // front.
    std::vector<Botan::X509_Certificate> chain{*leaf};
    // Intermediates and anchors that do not parse are skipped, so one malformed extra does not
    // fail a path that can do without it. Only an unreadable leaf is an error by itself.
    for (ByteView der : intermediates)
        if (auto c = botan_certificate(der)) chain.push_back(std::move(*c));
    Botan::Certificate_Store_In_Memory store;
    for (ByteView der : anchors)
        if (auto c = botan_certificate(der)) store.add_certificate(*c);

    // Revocation is not checked; keys under 2048-bit RSA strength and SHA-1
    // are refused, as in the OpenSSL validation.
    const Botan::Path_Validation_Restrictions restrictions(false, 110);
    const auto at = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(time));
    Botan::Path_Validation_Result result = [&] {
        try {
            return Botan::x509_path_validate(chain, restrictions, store, "", Botan::Usage_Type::UNSPECIFIED, at);
        } catch (const std::exception&) {
            // An exception becomes an ordinary failed result, which failure_of reports as
            // UnsupportedSignatureAlgorithm.
            return Botan::Path_Validation_Result(Botan::Certificate_Status_Code::CERT_PUBKEY_INVALID);
        }
    }();

    const auto& path = result.cert_path();
    if (!result.successful_validation()) {
        const auto code = result.result();
        const Botan::X509_Certificate* cert = nullptr;
        const auto& statuses = result.all_statuses();
        // Statuses are held per path position, so the first position with the overall code gives
        // the certificate whose dates belong in the failure. If none has it, or the path is empty,
        // the leaf stands in.
        for (std::size_t i = 0; i < statuses.size() && i < path.size() && !cert; ++i)
            if (statuses[i].contains(code)) cert = &path[i];
        return {failure_of(code, cert ? cert : &chain.front(), time), {}};
    }
    // The limit counts the whole path: one end entity, eight intermediates and one anchor make 10,
    // and 11 certificates are refused even though Botan accepted them.
    if (path.size() > kMaxPathLength) return {ChainFailure{ChainFailureKind::MaximumPathDepthExceeded, 0, 0, {}}, {}};
    MlDsaPathResult out;
    for (const auto& c : path) out.path.push_back(c.BER_encode());
    return out;
}

}  // namespace velta::mail

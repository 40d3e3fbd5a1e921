/*
 * Builds and checks a path from a signer's certificate to one of the anchors with OpenSSL, then
 * applies the e-mail key usage rule to the path that was built. OpenSSL's error codes are folded
 * into the program's own failure kinds. When the failure is one that an ML-DSA signature could
 * cause, a separate validator gets a second try, and its path goes through the same key usage
 * rule. Success is the absence of a failure throughout.
 */
#include "mail/security/verify_certificate_chain.h"

#include "mail/security/ml_dsa_path.h"

#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <string>

namespace velta::mail {

namespace {

// Stands in for the work limits: no e-mail path is anywhere near this long.
constexpr int kMaxDepth = 8;

struct X509Free { void operator()(X509* x) const { X509_free(x); } };
// Frees the certificates along with the stack, so a certificate that was pushed must no longer be
// owned by its own pointer.
struct StackFree { void operator()(STACK_OF(X509)* s) const { sk_X509_pop_free(s, X509_free); } };
struct CtxFree { void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); } };

// Gives 0 for a missing or unreadable time. The fields are taken as UTC, whatever the local time
// zone.
std::int64_t unix_of(const ASN1_TIME* t) {
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
    return static_cast<std::int64_t>(timegm(&tm));
}

// d2i_X509 moves `p` past what it read, so a `p` short of the end means extra bytes after the
// certificate. `trailing` stays false when parsing fails, so callers must test the pointer first.
std::unique_ptr<X509, X509Free> read_x509(ByteView der, bool& trailing) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    trailing = x && p != der.data() + der.size();
    return std::unique_ptr<X509, X509Free>(x);
}

// NID_undef means OpenSSL does not know the signature algorithm's identifier, which is different
// from a known algorithm whose check failed.
bool unsupported_signature(const X509* cert) {
    if (!cert) return false;
    const int nid = X509_get_signature_nid(cert);
    return nid == NID_undef;
}

// The two validity failures carry the checked time and then the bound that was missed, taken from
// the certificate OpenSSL stopped at, or 0 if it names none. The other kinds leave both numbers at
// 0.
ChainFailure from_openssl(int err, X509_STORE_CTX* ctx, std::int64_t time) {
    using K = ChainFailureKind;
    X509* current = X509_STORE_CTX_get_current_cert(ctx);
    switch (err) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return {K::CertExpired, time, current ? unix_of(X509_get0_notAfter(current)) : 0, {}};
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return {K::CertNotValidYet, time, current ? unix_of(X509_get0_notBefore(current)) : 0, {}};
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        // For the self-signed codes a root was found, but it is not among the anchors, so it
        // counts as an unknown issuer too.
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_CERT_UNTRUSTED:
            return {K::UnknownIssuer, 0, 0, {}};
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
            // An algorithm OpenSSL does not know can surface as a signature failure. Sorting it
            // out here keeps it from being reported as a bad signature, and lets the ML-DSA
            // fallback consider it.
            if (unsupported_signature(current)) return {K::UnsupportedSignatureAlgorithm, 0, 0, {}};
            return {K::InvalidSignatureForPublicKey, 0, 0, {}};
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        case X509_V_ERR_UNSUPPORTED_SIGNATURE_ALGORITHM:
            return {K::UnsupportedSignatureAlgorithm, 0, 0, {}};
        case X509_V_ERR_SIGNATURE_ALGORITHM_MISMATCH:
        case X509_V_ERR_SIGNATURE_ALGORITHM_INCONSISTENCY:
            return {K::SignatureAlgorithmMismatch, 0, 0, {}};
        case X509_V_ERR_EE_KEY_TOO_SMALL:
        case X509_V_ERR_CA_KEY_TOO_SMALL:
        case X509_V_ERR_CA_MD_TOO_WEAK:
            return {K::UnsupportedSignatureAlgorithmForPublicKey, 0, 0, {}};
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return {K::BadDerTime, 0, 0, {}};
        case X509_V_ERR_CERT_CHAIN_TOO_LONG:
            return {K::MaximumPathDepthExceeded, 0, 0, {}};
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        case X509_V_ERR_PROXY_PATH_LENGTH_EXCEEDED:
            return {K::PathLenConstraintViolated, 0, 0, {}};
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
            return {K::EndEntityUsedAsCa, 0, 0, {}};
        case X509_V_ERR_PERMITTED_VIOLATION:
        case X509_V_ERR_EXCLUDED_VIOLATION:
            return {K::NameConstraintViolation, 0, 0, {}};
        case X509_V_ERR_SUBTREE_MINMAX:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
            return {K::MalformedNameConstraint, 0, 0, {}};
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
        case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
            return {K::UnsupportedNameType, 0, 0, {}};
        case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
            return {K::UnsupportedCriticalExtension, 0, 0, {}};
        case X509_V_ERR_INVALID_EXTENSION:
        case X509_V_ERR_INVALID_POLICY_EXTENSION:
            return {K::ExtensionValueInvalid, 0, 0, {}};
        case X509_V_ERR_INVALID_PURPOSE:
            return {K::RequiredEkuNotFoundContext, 0, 0, "1.3.6.1.5.5.7.3.4"};
        case X509_V_ERR_CERT_REVOKED:
            return {K::CertRevoked, 0, 0, {}};
        case X509_V_ERR_INVALID_NON_CA:
            return {K::CaUsedAsEndEntity, 0, 0, {}};
        // Codes without a case, such as running out of memory, land here too, so this kind does
        // not prove an encoding fault.
        default:
            return {K::BadDer, 0, 0, {}};
    }
}

std::string oid_text(const ASN1_OBJECT* o) {
    char buf[128];
    // The last argument asks for dotted numbers instead of names. The return value is the full
    // text length even when the buffer was too short: for 200 characters n is 200, and the 127
    // that fit are used.
    const int n = OBJ_obj2txt(buf, sizeof buf, o, 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1))) : std::string("?");
}

// The e-mail protection rule over the built path, anchor excluded.
std::optional<ChainFailure> check_email_protection(STACK_OF(X509)* chain) {
    const int n = sk_X509_num(chain);
    // The chain runs from the leaf to the anchor, and stopping one short leaves the anchor out:
    // with three certificates, 0 and 1 are checked.
    for (int i = 0; i + 1 < n; ++i) {
        X509* cert = sk_X509_value(chain, i);
        // A certificate without the extension is unrestricted and passes.
        if (X509_get_ext_by_NID(cert, NID_ext_key_usage, -1) < 0) continue;
        int crit = 0;
        auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, &crit, nullptr));
        // The extension is known to be present, so null means that its value did not decode or
        // that it occurs more than once.
        if (!eku) return ChainFailure{ChainFailureKind::ExtensionValueInvalid, 0, 0, {}};
        const int count = sk_ASN1_OBJECT_num(eku);
        bool email = false;
        std::string present;
        for (int k = 0; k < count; ++k) {
            const ASN1_OBJECT* o = sk_ASN1_OBJECT_value(eku, k);
            // Only the e-mail purpose itself counts; the "any" purpose does not satisfy the rule.
            // The loop goes on after a match so that `present` lists every purpose for the error
            // text.
            if (OBJ_obj2nid(o) == NID_email_protect) email = true;
            if (!present.empty()) present += ", ";
            present += oid_text(o);
        }
        sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
        // Tested before `email`, which is also false for an empty list and would report the wrong
        // kind.
        if (count == 0) return ChainFailure{ChainFailureKind::EmptyEkuExtension, 0, 0, {}};
        if (!email)
            return ChainFailure{ChainFailureKind::RequiredEkuNotFoundContext, 0, 0,
                                "required: 1.3.6.1.5.5.7.3.4, present: [" + present + "]"};
    }
    return std::nullopt;
}

// OpenSSL 3.0 cannot read an ML-DSA key, so it finds no issuer for a
// certificate signed with one, or no way to check the signature.
bool may_be_ml_dsa_chain(ChainFailureKind kind, ByteView end_entity, std::span<const ByteView> intermediates) {
    using K = ChainFailureKind;
    // Other failures, such as an expired certificate, stand as they are and do not get the second
    // try.
    if (kind != K::UnknownIssuer && kind != K::UnsupportedSignatureAlgorithm &&
        kind != K::UnsupportedSignatureAlgorithmForPublicKey)
        return false;
    // All supplied certificates are looked at, not just those on a path, because no complete path
    // exists at this point.
    std::vector<ByteView> certs{end_entity};
    certs.insert(certs.end(), intermediates.begin(), intermediates.end());
    return signed_with_ml_dsa(certs);
}

std::optional<ChainFailure> verify_ml_dsa_chain(ByteView end_entity, const TrustAnchors& anchors,
                                                std::span<const ByteView> intermediates, std::int64_t at) {
    MlDsaPathResult result = validate_ml_dsa_path(end_entity, anchors.certificates(), intermediates, at);
    // A failure from this validator replaces the one OpenSSL gave.
    if (result.failure) return result.failure;
    // The path comes back as DER, so it is parsed again into the stack form that the key usage
    // check takes. That check skips the last certificate pushed.
    std::unique_ptr<STACK_OF(X509), StackFree> chain(sk_X509_new_null());
    for (const auto& der : result.path) {
        bool trailing = false;
        auto x = read_x509(der, trailing);
        if (!x || sk_X509_push(chain.get(), x.get()) <= 0) return ChainFailure{ChainFailureKind::BadDer, 0, 0, {}};
        // The stack took ownership with the successful push. Without the release the certificate
        // would be freed twice; on a failed push the pointer still frees it.
        x.release();
    }
    return check_email_protection(chain.get());
}

}  // namespace

std::optional<ChainFailure> verify_certificate_chain(ByteView end_entity, const TrustAnchors& anchors,
                                                     std::span<const ByteView> intermediates, std::int64_t time) {
    bool trailing = false;
    auto leaf = read_x509(end_entity, trailing);
    if (!leaf) return ChainFailure{ChainFailureKind::BadDer, 0, 0, {}};
    // Extra bytes after the leaf are refused with their own kind instead of being ignored.
    if (trailing) return ChainFailure{ChainFailureKind::TrailingData, 0, 0, "Certificate"};
    const std::int64_t at = time > 0 ? time : 0;

    std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
    for (ByteView d : intermediates) {
        bool t = false;
        auto x = read_x509(d, t);
        // An intermediate that does not parse is skipped. If the path needed it, the failure shows
        // up later as an unknown issuer.
        if (x && sk_X509_push(untrusted.get(), x.get()) > 0) x.release();
    }
    std::unique_ptr<X509_STORE_CTX, CtxFree> ctx(X509_STORE_CTX_new());
    // The context borrows the leaf, the stack and the store. It is declared after the first two,
    // so it is destroyed before them.
    if (!ctx || X509_STORE_CTX_init(ctx.get(), anchors.store(), leaf.get(), untrusted.get()) != 1)
        return ChainFailure{ChainFailureKind::BadDer, 0, 0, {}};
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // Setting a time also turns off the use of the current clock, so 0 really means 1970 and not
    // "now".
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(at));
    // The limit counts the certificates between leaf and anchor, so 8 allows a path of ten in all.
    X509_VERIFY_PARAM_set_depth(param, kMaxDepth);
    // Level 2: no SHA-1 and no RSA under 2048 bits anywhere in the path.
    X509_VERIFY_PARAM_set_auth_level(param, 2);
    // Purpose "any": the key-usage and Netscape checks of the S/MIME purpose are not ours to make.
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);

    // The chain still belongs to the context and is only read while the context is alive.
    if (X509_verify_cert(ctx.get()) == 1) return check_email_protection(X509_STORE_CTX_get0_chain(ctx.get()));
    ChainFailure failure = from_openssl(X509_STORE_CTX_get_error(ctx.get()), ctx.get(), at);
    if (!may_be_ml_dsa_chain(failure.kind, end_entity, intermediates)) return failure;
    return verify_ml_dsa_chain(end_entity, anchors, intermediates, at);
}

}  // namespace velta::mail

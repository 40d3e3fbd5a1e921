#pragma once
// Security facts about mail: its signature check, its encryption and the
// Autocrypt key it announces (stored with a cached mail), the certificates
// of the S/MIME store, the receiving server's authentication results, how
// the sender's domain is shown, and how far the recipients of a mail being
// written can be reached encrypted.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/enumeration.h"
#include "json/record.h"

namespace velta {

// The protection scheme of a message.
enum class Scheme : std::uint8_t { Smime, Openpgp };

// The verdict of a signature check.
enum class SigStatus : std::uint8_t { Verified, Unverifiable, Invalid };

// Why a signature check came to its verdict.
enum class Reason : std::uint8_t {
    Trusted,
    UnknownIssuer,
    UntrustedCert,
    Expired,
    Revoked,
    AddressMismatch,
    UnknownKey,
    UntrustedKey,
    Unsupported,
    NoVerifier,
    BadSignature,
    DigestMismatch,
    Malformed,
    Partial,
};

struct SignatureCheck {
    Scheme scheme = Scheme::Smime;
    SigStatus status = SigStatus::Unverifiable;
    Reason reason = Reason::NoVerifier;
    std::optional<std::string> signer_name;
    std::optional<std::string> signer_email;
    std::optional<std::string> fingerprint;
    std::optional<std::string> issuer;
    std::optional<std::string> serial;
    std::optional<std::int64_t> valid_from;  // Unix seconds
    std::optional<std::int64_t> valid_until;
    std::optional<std::int64_t> signed_at;
    std::optional<std::string> algorithm;
    std::optional<std::string> detail;
    bool partial = false;  // the signature covers only part of the message
    // The signer's certificate (DER) as the S/MIME verification found it;
    // kept for the certificate store, never written to JSON.
    std::optional<std::vector<std::uint8_t>> signer_cert;

    bool operator==(const SignatureCheck&) const = default;
};

struct Encryption {
    Scheme scheme = Scheme::Smime;
    std::vector<std::string> recipients;  // for OpenPGP the key ids of the session key packets
    bool can_decrypt = false;
    std::optional<std::uint64_t> payload_attachment;  // index of the attachment carrying the payload
    bool inline_ = false;                              // an inline OpenPGP block in a text body

    bool operator==(const Encryption&) const = default;
};

// The key announced in an Autocrypt header.
struct AutocryptKey {
    std::string addr;
    bool prefer_encrypt = false;
    std::optional<std::string> fingerprint;
    std::string keydata;  // base64, as the header carries it

    bool operator==(const AutocryptKey&) const = default;
};

// The security summary of one mail (security_json of a cached mail).
struct MailSecurity {
    std::optional<SignatureCheck> signature;
    std::optional<Encryption> encryption;
    std::optional<AutocryptKey> autocrypt;

    bool operator==(const MailSecurity&) const = default;
};

// One certificate of the S/MIME store as listed to the user.
struct CertificateInfo {
    std::string fingerprint;
    std::optional<std::string> subject;
    std::vector<std::string> emails;
    std::string issuer;
    std::string serial;
    std::optional<std::int64_t> valid_from;  // Unix seconds
    std::optional<std::int64_t> valid_until;

    bool operator==(const CertificateInfo&) const = default;
};

// The Authentication-Results recorded by the receiving server; absent
// results are left out of the object.
struct AuthResults {
    std::optional<std::string> authserv_id;
    std::optional<std::string> spf;
    std::optional<std::string> dkim;
    std::optional<std::string> dmarc;
    std::optional<std::string> arc;
    std::optional<std::string> dmarc_from;

    bool operator==(const AuthResults&) const = default;
};

struct DomainDisplay {
    std::string shown;
    bool suspicious = false;

    bool operator==(const DomainDisplay&) const = default;
};

// Encryption coverage of the recipients for one scheme.
struct SchemeCoverage {
    bool available = false;
    bool own_key = false;
    std::vector<std::string> missing;  // recipients without a known key

    bool operator==(const SchemeCoverage&) const = default;
};

struct EncryptionCoverage {
    SchemeCoverage smime;
    SchemeCoverage openpgp;

    bool operator==(const EncryptionCoverage&) const = default;
};

template <>
struct json::Enum<Scheme> {
    static constexpr std::array variants = {json::variant("smime", Scheme::Smime),
                                            json::variant("openpgp", Scheme::Openpgp)};
};

template <>
struct json::Enum<SigStatus> {
    static constexpr std::array variants = {json::variant("verified", SigStatus::Verified),
                                            json::variant("unverifiable", SigStatus::Unverifiable),
                                            json::variant("invalid", SigStatus::Invalid)};
};

template <>
struct json::Enum<Reason> {
    static constexpr std::array variants = {
        json::variant("trusted", Reason::Trusted),
        json::variant("unknownIssuer", Reason::UnknownIssuer),
        json::variant("untrustedCert", Reason::UntrustedCert),
        json::variant("expired", Reason::Expired),
        json::variant("revoked", Reason::Revoked),
        json::variant("addressMismatch", Reason::AddressMismatch),
        json::variant("unknownKey", Reason::UnknownKey),
        json::variant("untrustedKey", Reason::UntrustedKey),
        json::variant("unsupported", Reason::Unsupported),
        json::variant("noVerifier", Reason::NoVerifier),
        json::variant("badSignature", Reason::BadSignature),
        json::variant("digestMismatch", Reason::DigestMismatch),
        json::variant("malformed", Reason::Malformed),
        json::variant("partial", Reason::Partial),
    };
};

template <>
struct json::Record<SignatureCheck> {
    using S = SignatureCheck;
    static constexpr std::string_view name = "SignatureCheck";
    static constexpr auto fields = std::tuple{
        json::required("scheme", &S::scheme),
        json::required("status", &S::status),
        json::required("reason", &S::reason),
        json::optional("signerName", &S::signer_name),
        json::optional("signerEmail", &S::signer_email),
        json::optional("fingerprint", &S::fingerprint),
        json::optional("issuer", &S::issuer),
        json::optional("serial", &S::serial),
        json::optional("validFrom", &S::valid_from),
        json::optional("validUntil", &S::valid_until),
        json::optional("signedAt", &S::signed_at),
        json::optional("algorithm", &S::algorithm),
        json::optional("detail", &S::detail),
        json::defaulted("partial", &S::partial),
    };
};

template <>
struct json::Record<Encryption> {
    static constexpr std::string_view name = "Encryption";
    static constexpr auto fields = std::tuple{
        json::required("scheme", &Encryption::scheme),
        json::required("recipients", &Encryption::recipients),
        json::required("canDecrypt", &Encryption::can_decrypt),
        json::optional("payloadAttachment", &Encryption::payload_attachment),
        json::required("inline", &Encryption::inline_),
    };
};

template <>
struct json::Record<AutocryptKey> {
    static constexpr std::string_view name = "AutocryptKey";
    static constexpr auto fields = std::tuple{
        json::required("addr", &AutocryptKey::addr),
        json::required("preferEncrypt", &AutocryptKey::prefer_encrypt),
        json::optional("fingerprint", &AutocryptKey::fingerprint),
        json::required("keydata", &AutocryptKey::keydata),
    };
};

template <>
struct json::Record<MailSecurity> {
    static constexpr std::string_view name = "MailSecurity";
    static constexpr auto fields = std::tuple{
        json::optional("signature", &MailSecurity::signature),
        json::optional("encryption", &MailSecurity::encryption),
        json::optional("autocrypt", &MailSecurity::autocrypt),
    };
};

template <>
struct json::Record<CertificateInfo> {
    using C = CertificateInfo;
    static constexpr std::string_view name = "CertificateInfo";
    static constexpr auto fields = std::tuple{
        json::required("fingerprint", &C::fingerprint),
        json::optional("subject", &C::subject),
        json::required("emails", &C::emails),
        json::required("issuer", &C::issuer),
        json::required("serial", &C::serial),
        json::optional("validFrom", &C::valid_from),
        json::optional("validUntil", &C::valid_until),
    };
};

template <>
struct json::Record<AuthResults> {
    using A = AuthResults;
    static constexpr std::string_view name = "AuthResults";
    static constexpr auto fields = std::tuple{
        json::defaulted("authservId", &A::authserv_id).omit_if_absent(),
        json::defaulted("spf", &A::spf).omit_if_absent(),
        json::defaulted("dkim", &A::dkim).omit_if_absent(),
        json::defaulted("dmarc", &A::dmarc).omit_if_absent(),
        json::defaulted("arc", &A::arc).omit_if_absent(),
        json::defaulted("dmarcFrom", &A::dmarc_from).omit_if_absent(),
    };
};

template <>
struct json::Record<DomainDisplay> {
    static constexpr std::string_view name = "DomainDisplay";
    static constexpr auto fields = std::tuple{
        json::required("shown", &DomainDisplay::shown),
        json::required("suspicious", &DomainDisplay::suspicious),
    };
};

template <>
struct json::Record<SchemeCoverage> {
    static constexpr std::string_view name = "SchemeCoverage";
    static constexpr auto fields = std::tuple{
        json::required("available", &SchemeCoverage::available),
        json::required("ownKey", &SchemeCoverage::own_key),
        json::required("missing", &SchemeCoverage::missing),
    };
};

template <>
struct json::Record<EncryptionCoverage> {
    static constexpr std::string_view name = "EncryptionCoverage";
    static constexpr auto fields = std::tuple{
        json::required("smime", &EncryptionCoverage::smime),
        json::required("openpgp", &EncryptionCoverage::openpgp),
    };
};

// Why an Autocrypt key was not imported.
enum class AutocryptRefusal : std::uint8_t { NotAuthenticated, AddressMismatch, NotOneKey, Malformed };

template <>
struct json::Enum<AutocryptRefusal> {
    static constexpr std::array variants = {
        json::variant("notAuthenticated", AutocryptRefusal::NotAuthenticated),
        json::variant("addressMismatch", AutocryptRefusal::AddressMismatch),
        json::variant("notOneKey", AutocryptRefusal::NotOneKey),
        json::variant("malformed", AutocryptRefusal::Malformed),
    };
};

// The answer of the Autocrypt key import: imported (with the fingerprint),
// confirmReplace (a different key is held; nothing imported), or refused.
struct AutocryptImportResult {
    enum class Status : std::uint8_t { Imported, ConfirmReplace, Refused };
    Status status = Status::Refused;
    std::string fingerprint;  // imported
    std::string current;      // confirmReplace
    std::string offered;      // confirmReplace
    AutocryptRefusal reason = AutocryptRefusal::Malformed;  // refused

    bool operator==(const AutocryptImportResult&) const = default;
};

// {"status":...} first, then the keys of that status.
std::string autocrypt_import_result_to_json(const AutocryptImportResult& r);

// Written only (it is an answer, never read back).
template <>
struct json::Codec<AutocryptImportResult> {
    static void write(json::Writer& w, const AutocryptImportResult& r) { w.raw(autocrypt_import_result_to_json(r)); }
};

}  // namespace velta

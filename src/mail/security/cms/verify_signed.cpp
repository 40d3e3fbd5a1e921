/*
 * Judges the first SignerInfo of a SignedData and fills one SignatureCheck along the way, so an
 * early return still carries the signer details gathered up to then. choose_verifier turns the
 * algorithm identifiers and the certificate's key into a Verifier or a refusal, and
 * verify_signature runs OpenSSL with exactly that choice. read_attributes supplies the digest that
 * ties the content to the signed bytes. Chain, expiry and sender are looked at only once the
 * signature holds, and failures there are Unverifiable rather than Invalid.
 */
#include "mail/security/cms/verify_signed.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#include "mail/security/certificate.h"
#include "mail/security/certificate_lists.h"
#include "mail/security/cms/content_info.h"
#include "mail/security/cms/signed_data.h"
#include "mail/security/colon_hex.h"
#include "mail/security/crlf_canonicalize.h"
#include "mail/security/der/der_oid.h"
#include "mail/security/der/der_time.h"
#include "mail/security/verify_certificate_chain.h"
#include "mail/security/x509/parsed_name.h"

namespace velta::mail {

namespace {

// Dotted forms, compared as text: kRsa, kEc and kEd25519 with the certificate's key algorithm,
// kRsaPss with the SignerInfo's signature algorithm, kMgf1 inside the PSS parameters.
constexpr std::string_view kRsa = "1.2.840.113549.1.1.1";
constexpr std::string_view kRsaPss = "1.2.840.113549.1.1.10";
constexpr std::string_view kMgf1 = "1.2.840.113549.1.1.8";
constexpr std::string_view kEc = "1.2.840.10045.2.1";
constexpr std::string_view kEd25519 = "1.3.101.112";

// What verify_signature needs to know besides key and bytes; mgf1 and salt_length are read for
// RsaPss alone.
struct Verifier {
    enum class Kind { RsaPkcs1, RsaPss, Ecdsa, Ed25519 } kind = Kind::RsaPkcs1;
    DigestKind digest = DigestKind::Sha256;
    DigestKind mgf1 = DigestKind::Sha256;
    int salt_length = 0;
};

const EVP_MD* md_of(DigestKind k) {
    switch (k) {
        case DigestKind::Sha256: return EVP_sha256();
        case DigestKind::Sha384: return EVP_sha384();
        case DigestKind::Sha512: return EVP_sha512();
        case DigestKind::Sha1: return EVP_sha1();
    }
    return nullptr;
}

// The digest a signature algorithm OID itself names, if it names one.
std::optional<DigestKind> digest_named_by(std::string_view oid) {
    // Each line pairs the ECDSA OID with the RSA PKCS#1 v1.5 OID for the same digest.
    if (oid == "1.2.840.10045.4.1" || oid == "1.2.840.113549.1.1.5") return DigestKind::Sha1;
    if (oid == "1.2.840.10045.4.3.2" || oid == "1.2.840.113549.1.1.11") return DigestKind::Sha256;
    if (oid == "1.2.840.10045.4.3.3" || oid == "1.2.840.113549.1.1.12") return DigestKind::Sha384;
    if (oid == "1.2.840.10045.4.3.4" || oid == "1.2.840.113549.1.1.13") return DigestKind::Sha512;
    // Plain rsaEncryption, RSASSA-PSS and Ed25519 end up here: their OIDs name no digest, so there
    // is nothing to hold against the SignerInfo's digest algorithm.
    return std::nullopt;
}

// Bits of the modulus of an RSAPublicKey; 0 when it cannot be read.
unsigned rsa_modulus_bits(ByteView public_key) {
    auto seq = der_read_element(public_key, 0);
    if (!seq) return 0;
    ByteView c = seq->content;
    auto n = der_expect(c, 0x02);
    if (!n) return 0;
    ByteView m = n->content;
    while (!m.empty() && m[0] == 0) m = m.subspan(1);
    // Without this return, a modulus of zero would leave m[0] below reading past the end.
    if (m.empty()) return 0;
    unsigned bits = static_cast<unsigned>(m.size()) * 8;
    // The first byte is non-zero by now, so the shift reaches a set top bit and stops. 256 bytes
    // starting with 0x35 (two leading zero bits) give 2048 - 2 = 2046.
    for (std::uint8_t b = m[0]; !(b & 0x80); b = static_cast<std::uint8_t>(b << 1)) --bits;
    return bits;
}

// A hash AlgorithmIdentifier inside an explicit tag of the PSS parameters.
std::optional<DigestKind> tagged_hash(const DerElement& tagged) {
    ByteView c = tagged.content;
    auto alg = der_expect(c, 0x30);
    if (!alg) return std::nullopt;
    auto id = der_parse_algorithm(alg->content);
    if (!id) return std::nullopt;
    return digest_kind_from_oid(id->oid);
}

// RSASSA-PSS-params (RFC 4055/4056); none for parameters we can't honour.
std::optional<Verifier> pss_parameters(ByteView after_oid) {
    Verifier v;
    v.kind = Verifier::Kind::RsaPss;
    // The standard's defaults for fields left out: SHA-1 for both hashes and a 20-byte salt. They
    // have to be set before parsing, since a field that is present only overwrites its own value.
    // choose_verifier later refuses SHA-1, so parameters left wholly at their defaults don't pass.
    v.digest = DigestKind::Sha1;
    v.mgf1 = DigestKind::Sha1;
    v.salt_length = 20;
    ByteView c = after_oid;
    auto params = der_next(c);
    if (params.step == DerStep::Malformed) return std::nullopt;
    if (params.step == DerStep::End || params.element.tag != 0x30) return v;  // all defaults
    ByteView p = params.element.content;
    while (true) {
        auto e = der_next(p);
        if (e.step == DerStep::End) break;
        if (e.step == DerStep::Malformed) return std::nullopt;
        switch (e.element.tag) {
            case 0xA0: {
                auto h = tagged_hash(e.element);
                if (!h) return std::nullopt;
                v.digest = *h;
                break;
            }
            case 0xA1: {
                ByteView m = e.element.content;
                auto alg = der_expect(m, 0x30);
                if (!alg) return std::nullopt;
                ByteView a = alg->content;
                auto oid = der_expect(a, 0x06);
                // MGF1 is the one mask function handled; its own parameter, the hash read next
                // from the same view, may differ from the message hash.
                if (!oid || der_oid_to_string(oid->content) != kMgf1) return std::nullopt;
                auto hash = der_expect(a, 0x30);
                if (!hash) return std::nullopt;
                auto id = der_parse_algorithm(hash->content);
                if (!id) return std::nullopt;
                auto k = digest_kind_from_oid(id->oid);
                if (!k) return std::nullopt;
                v.mgf1 = *k;
                break;
            }
            case 0xA2:
            case 0xA3: {
                ByteView i = e.element.content;
                auto n = der_expect(i, 0x02);
                // One or two bytes with the sign bit clear, so the value lies between 0 and 32767
                // and can't overflow: 20 gives 32, 01 00 gives 256.
                if (!n || n->content.empty() || n->content.size() > 2 || (n->content[0] & 0x80)) return std::nullopt;
                int value = 0;
                for (std::uint8_t b : n->content) value = (value << 8) | b;
                if (e.element.tag == 0xA2) v.salt_length = value;
                else if (value != 1) return std::nullopt;  // only the trailer field 0xBC exists
                break;
            }
            default:
                // An unknown field could change how the signature must be checked, so it refuses
                // the parameters instead of being skipped.
                return std::nullopt;
        }
    }
    return v;
}

// The algorithm text is filled in for refusals too, so the result can name what was turned down.
struct Choice {
    std::optional<Verifier> verifier;  // none: refused
    std::string algorithm;
};

Choice choose_verifier(const SignerInfo& si, const ParsedCertificate& cert) {
    // Later code relies on this return: once a Verifier exists, digest_kind is known to hold a
    // value, and smime_verify_signed dereferences it unchecked.
    if (!si.digest_kind) return {std::nullopt, si.digest_algorithm};
    const DigestKind dk = *si.digest_kind;
    // A signature OID that names its digest must agree with the SignerInfo:
    // sha256WithRSAEncryption beside a SHA-512 digest algorithm is refused, with both shown in the
    // text.
    if (auto named = digest_named_by(si.signature_algorithm); named && *named != dk)
        return {std::nullopt, fmt::format("{} / {}", si.signature_algorithm, digest_name(dk))};
    if (dk == DigestKind::Sha1) return {std::nullopt, "SHA-1"};
    const std::string_view dname = digest_name(dk);
    // Ed25519 does its own hashing, so dk plays no part in the signature check; the content digest
    // in the attributes still uses the SignerInfo's digest.
    if (cert.key_algorithm == kEd25519) return {Verifier{Verifier::Kind::Ed25519, dk}, "Ed25519"};
    if (cert.key_algorithm == kEc) {
        const std::string curve = cert.key_parameters == "1.2.840.10045.3.1.7" ? "P-256"
                                  : cert.key_parameters == "1.3.132.0.34"      ? "P-384"
                                                                               : "?";
        std::string algorithm = fmt::format("ECDSA {}, {}", curve, dname);
        // The question mark stands for every curve but the two above, P-521 included. SHA-512 is
        // refused even on a known curve.
        if (curve == "?" || dk == DigestKind::Sha512) return {std::nullopt, std::move(algorithm)};
        return {Verifier{Verifier::Kind::Ecdsa, dk}, std::move(algorithm)};
    }
    if (cert.key_algorithm == kRsa) {
        const unsigned bits = rsa_modulus_bits(cert.public_key);
        // A key that couldn't be read counts 0 bits and so fails this range as well.
        const bool size_ok = bits >= 2048 && bits <= 8192;
        if (si.signature_algorithm == kRsaPss) {
            auto pss = pss_parameters(si.signature_parameters);
            // With unreadable PSS parameters there is no hash to show, so the text falls back on
            // the SignerInfo's digest.
            const std::string_view hname = pss ? digest_name(pss->digest) : dname;
            std::string algorithm = fmt::format("RSA-PSS {} bits, {}", bits, hname);
            // The PSS hash must equal the SignerInfo's digest, which is already known not to be
            // SHA-1; the MGF1 hash is set separately and needs its own test.
            if (!size_ok || !pss || pss->digest != dk || pss->mgf1 == DigestKind::Sha1 || pss->salt_length < 0)
                return {std::nullopt, std::move(algorithm)};
            return {pss, std::move(algorithm)};
        }
        std::string algorithm = fmt::format("RSA {} bits, {}", bits, dname);
        if (!size_ok) return {std::nullopt, std::move(algorithm)};
        // With an RSA key, any signature OID that isn't PSS and passed the digest comparison is
        // checked as PKCS#1 v1.5.
        return {Verifier{Verifier::Kind::RsaPkcs1, dk}, std::move(algorithm)};
    }
    return {std::nullopt, cert.key_algorithm};
}

bool verify_signature(const Verifier& v, ByteView spki_der, ByteView message, ByteView signature) {
    // d2i_PUBKEY moves the pointer it is given, hence a local copy.
    const unsigned char* p = spki_der.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki_der.size()));
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    // The kind was chosen from the certificate parser's OID; this compares it with the key type
    // OpenSSL itself decoded, and a mismatch fails the check.
    const int type = EVP_PKEY_get_base_id(key);
    bool ok = false;
    bool key_fits = false;
    switch (v.kind) {
        case Verifier::Kind::Ed25519: key_fits = type == EVP_PKEY_ED25519; break;
        case Verifier::Kind::Ecdsa: key_fits = type == EVP_PKEY_EC; break;
        default: key_fits = type == EVP_PKEY_RSA; break;
    }
    if (ctx && key_fits) {
        // OpenSSL wants no digest for Ed25519 and fails the initialisation if one is passed.
        const EVP_MD* md = v.kind == Verifier::Kind::Ed25519 ? nullptr : md_of(v.digest);
        if (EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, key) == 1) {
            bool ready = true;
            // These settings need the pctx that the initialisation hands back, and must precede
            // the verification: RSA otherwise defaults to PKCS#1 v1.5 padding. The salt length is
            // enforced exactly as stated in the parameters.
            if (v.kind == Verifier::Kind::RsaPss)
                ready = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md_of(v.mgf1)) == 1 &&
                        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, v.salt_length) == 1;
            // The one-shot call is required for Ed25519, which has no update step. Errors may come
            // back negative, so only 1 counts as success.
            ok = ready && EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
        }
    }
    // Frees pctx too, which belongs to ctx; a null ctx is accepted. All paths after the key is
    // decoded come through here.
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// A key identifier matches only a certificate that carries one itself. Issuer and serial are
// compared byte for byte in their encoded form, so the same name encoded differently doesn't
// match.
bool signer_matches(const SignerIdentifier& id, const ParsedCertificate& c) {
    if (const auto* kid = std::get_if<KeyId>(&id))
        return c.subject_key_id && std::equal(c.subject_key_id->begin(), c.subject_key_id->end(), kid->id.begin(),
                                              kid->id.end());
    const auto& ias = std::get<IssuerAndSerial>(id);
    return std::equal(c.issuer_der.begin(), c.issuer_der.end(), ias.issuer_der.begin(), ias.issuer_der.end()) &&
           std::equal(c.serial.begin(), c.serial.end(), ias.serial.begin(), ias.serial.end());
}

struct Attributes {
    std::optional<std::string> content_type;
    std::optional<std::vector<std::uint8_t>> message_digest;
    std::optional<std::int64_t> signing_time;
};

// None means the structure is broken; a field left empty means its attribute was absent or had no
// usable value, which the caller judges. Unknown attributes are passed over.
std::optional<Attributes> read_attributes(const DerElement& attrs) {
    Attributes out;
    ByteView c = attrs.content;
    while (true) {
        auto a = der_next(c);
        if (a.step == DerStep::End) return out;
        if (a.step == DerStep::Malformed) return std::nullopt;
        ByteView in = a.element.content;
        auto type = der_expect(in, 0x06);
        if (!type) return std::nullopt;
        auto values = der_expect(in, 0x31);
        if (!values) return std::nullopt;
        ByteView vs = values->content;
        auto first = der_next(vs);
        // Only the first value of the set is used. An empty set changes no field, so a message
        // digest without a value ends as Malformed in the caller.
        if (first.step != DerStep::Element) continue;
        const std::string oid = der_oid_to_string(type->content);
        if (oid == "1.2.840.113549.1.9.3") {
            if (first.element.tag == 0x06) out.content_type = der_oid_to_string(first.element.content);
        } else if (oid == "1.2.840.113549.1.9.4") {
            out.message_digest = der_octet_string_bytes(first.element);
        } else if (oid == "1.2.840.113549.1.9.5") {
            out.signing_time = der_time_to_unix(first.element);
        }
    }
}

void verdict(SignatureCheck& c, SigStatus s, Reason r) {
    c.status = s;
    c.reason = r;
}

}  // namespace

SmimeVerification smime_verify_signed(const std::optional<ByteView>& separate_content, ByteView signed_data,
                                      const std::optional<std::string>& sender, const TrustAnchors& anchors,
                                      std::int64_t now) {
    SmimeVerification out;
    SignatureCheck& check = out.check;
    check.scheme = Scheme::Smime;
    check.partial = false;

    auto sd = cms_parse_signed_data(signed_data);
    if (!sd) {
        verdict(check, SigStatus::Invalid, Reason::Malformed);
        return out;
    }
    std::vector<std::uint8_t> content;
    if (separate_content) {
        // Detached text is hashed with CR LF line ends, so a copy stored with bare LF still
        // matches its digest. Encapsulated content is hashed as it was carried.
        content = crlf_canonicalize(*separate_content);
    } else if (sd->content) {
        // The copy must come before the move: the digest below still needs the bytes after
        // out.content has taken the original.
        content = *sd->content;
        out.content = std::move(*sd->content);
    } else {
        verdict(check, SigStatus::Invalid, Reason::Malformed);
        return out;
    }
    if (sd->signer_infos.empty()) {
        verdict(check, SigStatus::Invalid, Reason::Malformed);
        return out;
    }
    const auto certs = parse_signed_data_certificates(sd->certificates);
    const SignerInfo& si = sd->signer_infos.front();

    // Points into certs, which therefore has to stay unchanged and alive to the end of the
    // function.
    const ParsedCertificate* signer = nullptr;
    for (const auto& c : certs)
        if (signer_matches(si.signer_id, c)) {
            signer = &c;
            break;
        }
    if (!signer) {
        verdict(check, SigStatus::Unverifiable, Reason::UnknownKey);
        return out;
    }
    // Filled in before any check of the signature, so under a failing verdict these fields are
    // just what the certificate says.
    check.signer_name = signer->subject_cn;
    if (!signer->emails.empty()) check.signer_email = signer->emails.front();
    check.fingerprint = certificate_fingerprint_hex(signer->der);
    check.issuer = signer->issuer;
    check.serial = colon_hex(signer->serial);
    check.valid_from = signer->not_before;
    check.valid_until = signer->not_after;

    Choice choice = choose_verifier(si, *signer);
    check.algorithm = std::move(choice.algorithm);
    if (!choice.verifier) {
        verdict(check, SigStatus::Unverifiable, Reason::Unsupported);
        return out;
    }

    std::vector<std::uint8_t> signed_message;
    if (si.signed_attrs) {
        auto attrs = read_attributes(*si.signed_attrs);
        if (!attrs) {
            verdict(check, SigStatus::Invalid, Reason::Malformed);
            return out;
        }
        // Still a bare claim here; it is relied on only in the expiry step, after the signature
        // over the attributes has held.
        check.signed_at = attrs->signing_time;
        // An absent content type compares unequal to kOidData and is refused as well.
        if (attrs->content_type != kOidData || !attrs->message_digest) {
            verdict(check, SigStatus::Invalid, Reason::Malformed);
            return out;
        }
        // With attributes present the signature doesn't cover the content directly; this
        // comparison is the only link between the two.
        if (digest_by_kind(*si.digest_kind, content) != *attrs->message_digest) {
            verdict(check, SigStatus::Invalid, Reason::DigestMismatch);
            return out;
        }
        // The signature covers the attributes re-tagged as the SET OF they are.
        signed_message.assign(si.signed_attrs->raw.begin(), si.signed_attrs->raw.end());
        // In the SignerInfo the set carries an implicit context tag; length and contents are the
        // same under either tag, so changing one byte is enough. Without it a genuine signature
        // would fail.
        signed_message[0] = 0x31;
    } else {
        signed_message = std::move(content);
    }
    if (!verify_signature(*choice.verifier, signer->spki_der, signed_message, si.signature)) {
        verdict(check, SigStatus::Invalid, Reason::BadSignature);
        return out;
    }

    // Mere candidates for building the path, viewed in place in certs. Comparing the DER rather
    // than the address also leaves out duplicates of the signer's certificate.
    std::vector<ByteView> intermediates;
    for (const auto& c : certs)
        if (!std::equal(c.der.begin(), c.der.end(), signer->der.begin(), signer->der.end()))
            intermediates.push_back(c.der);
    auto failure = verify_certificate_chain(signer->der, anchors, intermediates, now);
    if (failure && failure->kind == ChainFailureKind::CertExpired) {
        // An expired certificate is tried again at the signed time, which may not lie in the
        // future. Expired on day 100, signed on day 90 and read on day 120, it passes if the whole
        // path holds for day 90. Without a signing time, or if that second attempt fails for
        // whatever reason, the verdict is Expired.
        if (check.signed_at && *check.signed_at <= now &&
            !verify_certificate_chain(signer->der, anchors, intermediates, *check.signed_at)) {
            failure.reset();
        } else {
            verdict(check, SigStatus::Unverifiable, Reason::Expired);
            return out;
        }
    }
    if (failure) {
        if (failure->kind == ChainFailureKind::UnknownIssuer) {
            verdict(check, SigStatus::Unverifiable, Reason::UnknownIssuer);
        } else {
            verdict(check, SigStatus::Unverifiable, Reason::UntrustedCert);
            check.detail = chain_failure_text(*failure);
        }
        return out;
    }

    std::optional<std::string> from;
    if (sender) from = trim_lowercase_address(*sender);
    // Weighs all the certificate's addresses, not just the first one shown as signer_email.
    if (!certificate_matches_address(signer->emails, from)) {
        verdict(check, SigStatus::Unverifiable, Reason::AddressMismatch);
        return out;
    }
    verdict(check, SigStatus::Verified, Reason::Trusted);
    // Set for a Verified result alone, and copied because certs ends with this call.
    check.signer_cert = std::vector<std::uint8_t>(signer->der.begin(), signer->der.end());
    return out;
}

}  // namespace velta::mail

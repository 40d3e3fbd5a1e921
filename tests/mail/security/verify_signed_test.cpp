// Verdicts on openssl-made S/MIME signatures, every station of the road, and
// the path validation behind them.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "hand_der.h"
#include "mail/security/digest_kind.h"
#include "mail/security/x509/parsed_certificate.h"
#include "mail/security/chain_failure.h"
#include "mail/security/cms/signed_data.h"
#include "mail/security/cms/verify_signed.h"
#include "mail/security/crlf_canonicalize.h"
#include "mail/security/trust_anchors.h"
#include "mail/security/verify_certificate_chain.h"
#include "support/openssl_fixtures.h"

namespace velta::mail {
namespace {

using namespace hand;
using corvane_test::OpensslFixtures;

const OpensslFixtures& fx() { return OpensslFixtures::get(); }

const TrustAnchors& test_anchors() {
    // Bytes, views and anchors are static and built in this order, so the views stay valid as long
    // as the anchors are in use.
    static const B root = fx().bytes("root.der");
    static const std::vector<ByteView> views{ByteView(root)};
    static const TrustAnchors anchors(views);
    return anchors;
}

TEST(SmimeVerify, VerdictTable) {
    // A minute after the fixtures were made, so that certificates issued at that moment are
    // already valid.
    const std::int64_t now = fx().made_at() + 60;
    const B msg = fx().bytes("msg.txt");
    const B lf = fx().bytes("msg_lf.txt");
    const B other = fx().bytes("msg_other.txt");
    const std::int64_t later = now + 3 * 86400;  // the one-day signer has expired by then
    // One row per verdict: the signature file, what is passed to the verifier, and what must come
    // back. An empty optional in an expected field means the field must be absent, not that it is
    // ignored.
    struct Case {
        const char* file;
        std::optional<B> content;
        std::optional<std::string> sender;
        std::int64_t at;
        SigStatus status;
        Reason reason;
        std::optional<std::string> algorithm;
        // Whether a signing time is reported. Rows refused as Unsupported expect none, even where
        // the file may carry one, while rows that fail on the certificate path keep it.
        bool signed_at;
        // Compared as a prefix, since the rest of the text holds times or names that change with
        // each set of fixtures.
        std::optional<std::string> detail_prefix;
    };
    const std::string alice = "alice@example.org";
    // The LF copy of the message verifies like the original, and the sender is compared without
    // outer blanks or case. A changed message gives DigestMismatch when signed attributes hold a
    // digest to compare with; without attributes the signature covers the content itself, so the
    // same change shows as BadSignature. A missing sender counts as an address mismatch, never as
    // a match.
    const Case cases[] = {
        {"alice", msg, alice, now, SigStatus::Verified, Reason::Trusted, "RSA 2048 bits, SHA-256", true, {}},
        {"alice", lf, " ALICE@EXAMPLE.org ", now, SigStatus::Verified, Reason::Trusted, "RSA 2048 bits, SHA-256", true, {}},
        {"alice", msg, "eve@example.org", now, SigStatus::Unverifiable, Reason::AddressMismatch, "RSA 2048 bits, SHA-256", true, {}},
        {"alice", msg, std::nullopt, now, SigStatus::Unverifiable, Reason::AddressMismatch, "RSA 2048 bits, SHA-256", true, {}},
        {"alice", other, alice, now, SigStatus::Invalid, Reason::DigestMismatch, "RSA 2048 bits, SHA-256", true, {}},
        {"alice_sha384", msg, alice, now, SigStatus::Verified, Reason::Trusted, "RSA 2048 bits, SHA-384", true, {}},
        {"alice_sha512", msg, alice, now, SigStatus::Verified, Reason::Trusted, "RSA 2048 bits, SHA-512", true, {}},
        {"alice_pss", msg, alice, now, SigStatus::Verified, Reason::Trusted, "RSA-PSS 2048 bits, SHA-256", true, {}},
        {"alice_noattr", msg, alice, now, SigStatus::Verified, Reason::Trusted, "RSA 2048 bits, SHA-256", false, {}},
        {"alice_noattr", other, alice, now, SigStatus::Invalid, Reason::BadSignature, "RSA 2048 bits, SHA-256", false, {}},
        {"alice_nocerts", msg, alice, now, SigStatus::Unverifiable, Reason::UnknownKey, std::nullopt, false, {}},
        {"alice", msg, alice, 100, SigStatus::Unverifiable, Reason::UntrustedCert, "RSA 2048 bits, SHA-256", true,
         "CertNotValidYet { time: UnixTime(100), not_before: UnixTime("},
        {"two_signers", msg, alice, now, SigStatus::Unverifiable, Reason::Unsupported, "RSA 1024 bits, SHA-256", false, {}},
        {"plain", msg, "plain@example.org", now, SigStatus::Verified, Reason::Trusted, "RSA 2048 bits, SHA-256", true, {}},
        {"under_server", msg, "under@example.org", now, SigStatus::Unverifiable, Reason::UntrustedCert,
         "RSA 2048 bits, SHA-256", true, "RequiredEkuNotFoundContext("},
        {"server_only", msg, "server@example.org", now, SigStatus::Unverifiable, Reason::UntrustedCert,
         "RSA 2048 bits, SHA-256", true, "RequiredEkuNotFoundContext("},
        {"empty_eku", msg, "empty@example.org", now, SigStatus::Unverifiable, Reason::UntrustedCert,
         "RSA 2048 bits, SHA-256", true, "EmptyEkuExtension"},
        {"rsa1024", msg, "small@example.org", now, SigStatus::Unverifiable, Reason::Unsupported, "RSA 1024 bits, SHA-256", false, {}},
        {"rsa4096", msg, "big@example.org", now, SigStatus::Verified, Reason::Trusted, "RSA 4096 bits, SHA-256", true, {}},
        {"p256", msg, "p256@example.org", now, SigStatus::Verified, Reason::Trusted, "ECDSA P-256, SHA-256", true, {}},
        {"p256_sha512", msg, "p256@example.org", now, SigStatus::Unverifiable, Reason::Unsupported, "ECDSA P-256, SHA-512", false, {}},
        {"p384", msg, "p384@example.org", now, SigStatus::Verified, Reason::Trusted, "ECDSA P-384, SHA-384", true, {}},
        {"p521", msg, "p521@example.org", now, SigStatus::Unverifiable, Reason::Unsupported, "ECDSA ?, SHA-256", false, {}},
        {"brief", msg, "brief@example.org", now, SigStatus::Verified, Reason::Trusted, "RSA 2048 bits, SHA-256", true, {}},
        // Expired by `later`, rescued at its signing time; without a signing time it stays expired.
        {"brief", msg, "brief@example.org", later, SigStatus::Verified, Reason::Trusted, "RSA 2048 bits, SHA-256", true, {}},
        {"brief_noattr", msg, "brief@example.org", later, SigStatus::Unverifiable, Reason::Expired, "RSA 2048 bits, SHA-256", false, {}},
    };
    for (const Case& c : cases) {
        // Names the row in each failure message. The time is included because some files appear
        // twice with different times.
        SCOPED_TRACE(std::string(c.file) + " " + c.sender.value_or("-") + " " + std::to_string(c.at));
        const B sig = fx().bytes("sig_" + std::string(c.file) + ".der");
        std::optional<ByteView> content;
        // A view into the row, which outlives the call.
        if (c.content) content = ByteView(*c.content);
        auto v = smime_verify_signed(content, sig, c.sender, test_anchors(), c.at);
        const SignatureCheck& k = v.check;
        EXPECT_EQ(k.scheme, Scheme::Smime);
        EXPECT_EQ(k.status, c.status);
        EXPECT_EQ(k.reason, c.reason);
        EXPECT_EQ(k.algorithm, c.algorithm);
        EXPECT_EQ(k.signed_at.has_value(), c.signed_at);
        if (c.signed_at) {
            // openssl stamped the signing time while the fixtures were made, so it lies close to
            // made_at but not exactly on it. Ten minutes leave room for slow key generation.
            EXPECT_NEAR(static_cast<double>(*k.signed_at), static_cast<double>(fx().made_at()), 600.0);
        }
        if (c.detail_prefix) {
            ASSERT_TRUE(k.detail);
            EXPECT_EQ(k.detail->substr(0, c.detail_prefix->size()), *c.detail_prefix);
        } else {
            EXPECT_FALSE(k.detail);
        }
        // The certificate is handed out with a verified result alone. Code that keeps signers for
        // later encryption can rely on its presence.
        EXPECT_EQ(k.signer_cert.has_value(), c.status == SigStatus::Verified);
        EXPECT_FALSE(v.content);  // separate content given
        // Without the signer's certificate there is nothing to take a fingerprint from. In the
        // other rows, even the invalid ones, the certificate was found and its fields are filled
        // in.
        if (c.reason == Reason::UnknownKey) {
            EXPECT_FALSE(k.fingerprint);
        } else {
            ASSERT_TRUE(k.fingerprint);
            EXPECT_EQ(k.fingerprint->size(), 95u);
            EXPECT_TRUE(k.serial);
            EXPECT_TRUE(k.valid_from && k.valid_until);
        }
    }

    // The signer fields of the trusted verdict.
    auto v = smime_verify_signed(ByteView(msg), fx().bytes("sig_alice.der"), alice, test_anchors(), now);
    EXPECT_EQ(v.check.signer_name, "alice");
    // Reported in the spelling of the certificate, although it was matched against the lower-case
    // sender without regard to case.
    EXPECT_EQ(v.check.signer_email, "Alice@Example.ORG");
    EXPECT_EQ(v.check.issuer, "O=Corvane Test, CN=int_email");
    EXPECT_EQ(*v.check.signer_cert, fx().bytes("alice.der"));
}

TEST(SmimeVerify, EncapsulatedContentAndDamage) {
    const std::int64_t now = fx().made_at() + 60;
    const B msg = fx().bytes("msg.txt");
    auto opaque = fx().bytes("sig_alice_opaque.der");
    // No separate content: the verifier takes it from inside the signature and returns it, as the
    // mail could not be shown otherwise.
    auto v = smime_verify_signed(std::nullopt, opaque, std::string("alice@example.org"), test_anchors(), now);
    EXPECT_EQ(v.check.status, SigStatus::Verified);
    EXPECT_EQ(v.content, msg);

    // A broken signature still gives the content, so the mail shows with its verdict.
    auto broken = fx().bytes("sig_alice_opaque_noattr.der");
    // The signature value stands last in the structure, so flipping a bit of the last byte damages
    // the signature but leaves all lengths intact. The file still parses and fails at the
    // signature check.
    broken.back() ^= 0x01;
    v = smime_verify_signed(std::nullopt, broken, std::string("alice@example.org"), test_anchors(), now);
    EXPECT_EQ(v.check.status, SigStatus::Invalid);
    EXPECT_EQ(v.check.reason, Reason::BadSignature);
    EXPECT_EQ(v.content, msg);

    // Without separate content and without eContent; unreadable; another root.
    v = smime_verify_signed(std::nullopt, fx().bytes("sig_alice.der"), std::nullopt, test_anchors(), now);
    // A detached signature with nothing to check it against is Malformed, and there is no content
    // to return.
    EXPECT_EQ(v.check.reason, Reason::Malformed);
    EXPECT_FALSE(v.content);
    // The header announces three bytes of content and only two follow.
    v = smime_verify_signed(ByteView(msg), B{0x30, 0x03, 0x02, 0x01}, std::nullopt, test_anchors(), now);
    EXPECT_EQ(v.check.status, SigStatus::Invalid);
    EXPECT_EQ(v.check.reason, Reason::Malformed);
    const B other_root = fx().bytes("other_root.der");
    const std::vector<ByteView> other{ByteView(other_root)};
    // The signature and the intermediate are the same as in the trusted case; just the root
    // differs. The verdict therefore depends on the anchors passed in, not on what the message
    // brings along.
    const TrustAnchors elsewhere(other);
    v = smime_verify_signed(ByteView(msg), fx().bytes("sig_alice.der"), std::string("alice@example.org"), elsewhere, now);
    EXPECT_EQ(v.check.reason, Reason::UnknownIssuer);
    // An unknown issuer is fully told by its reason, so no detail text goes with it, unlike the
    // UntrustedCert rows of the table.
    EXPECT_FALSE(v.check.detail);
    // The public roots do not vouch for the test CA either.
    v = smime_verify_signed(ByteView(msg), fx().bytes("sig_alice.der"), std::string("alice@example.org"),
                            builtin_trust_anchors(), now);
    EXPECT_EQ(v.check.reason, Reason::UnknownIssuer);
    // Guards the check above: an empty set of roots would also give UnknownIssuer and prove
    // nothing.
    EXPECT_GT(builtin_trust_anchors().size(), 100u);
}

// The certificate set and SignerInfo of a SignedData, rebuilt with other
// attributes or algorithms, keeping openssl's certificates and signer.
TEST(SmimeVerify, HandBuiltSignerInfos) {
    const std::int64_t now = fx().made_at() + 60;
    const B msg = fx().bytes("msg.txt");
    const B alice_sig = fx().bytes("sig_alice.der");
    // The pieces for the rebuilt messages come from this parse. The assertions after it hold the
    // shape they rely on: one signer, with signed attributes.
    auto sd = cms_parse_signed_data(alice_sig);
    ASSERT_TRUE(sd);
    ASSERT_EQ(sd->signer_infos.size(), 1u);
    const SignerInfo& si = sd->signer_infos[0];
    ASSERT_TRUE(si.signed_attrs);
    // The signer must be named by issuer and serial number; std::get throws if it is named in
    // another way.
    const auto& ias = std::get<IssuerAndSerial>(si.signer_id);
    B certs;
    // The certificates are joined as raw DER without a wrapper, since the 0xA0 tag put around them
    // later takes the place of the SET tag.
    for (auto c : sd->certificates) certs.insert(certs.end(), c.begin(), c.end());

    // Puts a message together from the given parts with all lengths computed anew. Nothing is
    // signed again: a part that differs from openssl's is expected to be noticed before or at the
    // signature check.
    auto rebuild = [&](const B& digest_alg, const B& attrs, const B& sig_alg, const B& signature) {
        const B sid = seq({B(ias.issuer_der.begin(), ias.issuer_der.end()), integer(B(ias.serial.begin(), ias.serial.end()))});
        const B signer = seq({integer(hex("01")), sid, digest_alg, attrs, sig_alg, octets(signature)});
        // The digest algorithm goes into the outer set as well as the signer, so the two agree and
        // a refusal cannot come from a difference between them. The content type stands without
        // content, which makes the signature detached.
        const B signed_data = seq({integer(hex("01")), tlv(0x31, digest_alg), seq({oid("1.2.840.113549.1.7.1")}),
                                   tlv(0xA0, certs), tlv(0x31, signer)});
        return seq({oid("1.2.840.113549.1.7.2"), tlv(0xA0, signed_data)});
    };
    const B sha256 = seq({oid("2.16.840.1.101.3.4.2.1")});
    const B sha1 = seq({oid("1.3.14.3.2.26")});
    const B sha224 = seq({oid("2.16.840.1.101.3.4.2.4")});
    // The raw bytes go in whole, tag included, so the signed attributes are exactly those openssl
    // signed. Encoding them afresh could change bytes and break the signature.
    const B attrs(si.signed_attrs->raw.begin(), si.signed_attrs->raw.end());
    const B rsa = seq({oid("1.2.840.113549.1.1.1"), hex("05 00")});
    const B sig(si.signature.begin(), si.signature.end());
    // Names a content type other than the one in the outer structure. The digest of zeros does not
    // fit the message either, so the expected Malformed shows that the content type is looked at
    // before the digest.
    const B receipt_attrs = tlv(0xA0, cat({seq({oid("1.2.840.113549.1.9.3"), tlv(0x31, oid("1.2.840.113549.1.9.16.1.1"))}),
                                           seq({oid("1.2.840.113549.1.9.4"), tlv(0x31, octets(B(32, 0)))})}));
    // The attribute starts with an integer where an object identifier has to stand.
    const B broken_attrs = tlv(0xA0, seq({integer(hex("01"))}));
    // The algorithm text is checked along with the reason, because a refused message still tells
    // the user what it was signed with. An unknown digest shows as its bare identifier.
    struct Case { const char* name; B cms; Reason reason; std::optional<std::string> algorithm; };
    // The first row is the control: rebuilt from openssl's own parts it must be trusted, otherwise
    // the refusals below would say nothing. The first PSS row has consistent parameters, SHA-256
    // twice and a salt of 0x20, 32 bytes, so it gets as far as the signature and fails there.
    // Empty PSS parameters stand for the defaults, which use SHA-1, and 1 is the one trailer value
    // the standard defines, so the row with 2 is unsupported.
    const Case cases[] = {
        {"as signed", rebuild(sha256, attrs, rsa, sig), Reason::Trusted, "RSA 2048 bits, SHA-256"},
        {"unknown digest", rebuild(sha224, attrs, rsa, sig), Reason::Unsupported, "2.16.840.1.101.3.4.2.4"},
        {"sha-1", rebuild(sha1, attrs, rsa, sig), Reason::Unsupported, "SHA-1"},
        {"digest named otherwise", rebuild(sha256, attrs, seq({oid("1.2.840.113549.1.1.12")}), sig), Reason::Unsupported,
         "1.2.840.113549.1.1.12 / SHA-256"},
        {"pss over a pkcs1 signature", rebuild(sha256, attrs, seq({oid("1.2.840.113549.1.1.10"),
             seq({tlv(0xA0, sha256), tlv(0xA1, seq({oid("1.2.840.113549.1.1.8"), sha256})), tlv(0xA2, integer(hex("20")))})}), sig),
         Reason::BadSignature, "RSA-PSS 2048 bits, SHA-256"},
        {"pss with default sha-1", rebuild(sha256, attrs, seq({oid("1.2.840.113549.1.1.10"), seq({})}), sig), Reason::Unsupported,
         "RSA-PSS 2048 bits, SHA-1"},
        {"pss with a bad trailer", rebuild(sha256, attrs, seq({oid("1.2.840.113549.1.1.10"),
             seq({tlv(0xA0, sha256), tlv(0xA1, seq({oid("1.2.840.113549.1.1.8"), sha256})), tlv(0xA3, integer(hex("02")))})}), sig),
         Reason::Unsupported, "RSA-PSS 2048 bits, SHA-256"},
        {"receipt content type", rebuild(sha256, receipt_attrs, rsa, sig), Reason::Malformed, "RSA 2048 bits, SHA-256"},
        {"unreadable attributes", rebuild(sha256, broken_attrs, rsa, sig), Reason::Malformed, "RSA 2048 bits, SHA-256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = smime_verify_signed(ByteView(msg), c.cms, std::string("alice@example.org"), test_anchors(), now);
        EXPECT_EQ(v.check.reason, c.reason);
        EXPECT_EQ(v.check.algorithm, c.algorithm);
    }
}

// The openssl command of this system cannot sign CMS with Ed25519; the
// SignedData is put together here around a signature made with the library.
TEST(SmimeVerify, Ed25519Signer) {
    const std::int64_t now = fx().made_at() + 60;
    const B msg = fx().bytes("msg.txt");
    const B cert = fx().bytes("ed25519.der");
    const B inter = fx().bytes("int_plain.der");
    // Issuer and serial number are read from the certificate, so that the signer entry built below
    // points at it.
    auto pc = der_parse_certificate(cert);
    ASSERT_TRUE(pc);
    FILE* f = std::fopen((fx().dir() + "/ed25519.key").c_str(), "r");
    ASSERT_TRUE(f);
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ASSERT_TRUE(key);
    // The digest goes into the message digest attribute. The signature then covers the attributes
    // and reaches the message through this value.
    const B digest = digest_by_kind(DigestKind::Sha512, msg);
    const B attr_content = cat({seq({oid("1.2.840.113549.1.9.3"), tlv(0x31, oid("1.2.840.113549.1.7.1"))}),
                                seq({oid("1.2.840.113549.1.9.4"), tlv(0x31, octets(digest))})});
    // Signed attributes travel under the tag 0xA0 but are signed under the SET tag 0x31, with the
    // same content bytes. A signature over the 0xA0 form would not verify.
    const B as_set = tlv(0x31, attr_content);
    B sig(64);
    // Goes in as the room available and comes back as the length written. An Ed25519 signature has
    // 64 bytes, so the buffer is filled exactly.
    std::size_t sig_len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 hashes internally; OpenSSL refuses one here. For the same
    // reason the data is signed in a single call instead of with updates.
    ASSERT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key), 1);
    ASSERT_EQ(EVP_DigestSign(ctx, sig.data(), &sig_len, as_set.data(), as_set.size()), 1);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    const B sha512 = seq({oid("2.16.840.1.101.3.4.2.3")});
    // Takes the signature as its argument, so the genuine and the forged message differ in nothing
    // else. The intermediate is included, since the anchors hold just the root.
    auto build = [&](const B& signature) {
        const B sid = seq({B(pc->issuer_der.begin(), pc->issuer_der.end()), integer(B(pc->serial.begin(), pc->serial.end()))});
        const B signer = seq({integer(hex("01")), sid, sha512, tlv(0xA0, attr_content), seq({oid("1.3.101.112")}), octets(signature)});
        return seq({oid("1.2.840.113549.1.7.2"),
                    tlv(0xA0, seq({integer(hex("01")), tlv(0x31, sha512), seq({oid("1.2.840.113549.1.7.1")}),
                                   tlv(0xA0, cat({cert, inter})), tlv(0x31, signer)}))});
    };
    auto v = smime_verify_signed(ByteView(msg), build(sig), std::string("ed@example.org"), test_anchors(), now);
    EXPECT_EQ(v.check.status, SigStatus::Verified);
    EXPECT_EQ(v.check.reason, Reason::Trusted);
    EXPECT_EQ(v.check.algorithm, "Ed25519");
    // The attributes built above contain a content type and a digest but no signing time, and none
    // may be made up.
    EXPECT_FALSE(v.check.signed_at);
    B forged = sig;
    // One bit changed in a copy. The length stays 64, so the message still parses and the refusal
    // comes from the signature itself.
    forged[10] ^= 0x40;
    v = smime_verify_signed(ByteView(msg), build(forged), std::string("ed@example.org"), test_anchors(), now);
    EXPECT_EQ(v.check.reason, Reason::BadSignature);
}

TEST(CertificateChain, Failures) {
    const std::int64_t now = fx().made_at() + 60;
    const B alice = fx().bytes("alice.der");
    const B inter = fx().bytes("int_email.der");
    const std::vector<ByteView> chain{ByteView(inter)};
    // The function returns the failure, so an empty result means the chain holds. This case comes
    // first as the control for those below.
    EXPECT_FALSE(verify_certificate_chain(alice, test_anchors(), chain, now));
    // Alice's certificate was issued by the intermediate. Without it no path leads to the root,
    // even though the root is trusted.
    auto missing = verify_certificate_chain(alice, test_anchors(), {}, now);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind, ChainFailureKind::UnknownIssuer);
    auto early = verify_certificate_chain(alice, test_anchors(), chain, -5);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->kind, ChainFailureKind::CertNotValidYet);
    // A time before 1970 is raised to 0, so the -5 passed in is reported as 0.
    EXPECT_EQ(early->time, 0);
    // 400 days later, past the end of validity.
    auto late = verify_certificate_chain(alice, test_anchors(), chain, now + 400 * 86400);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->kind, ChainFailureKind::CertExpired);
    // rfind from position 0 tests for a prefix. The text repeats the time that was asked about;
    // the expiry after it depends on the fixtures and is left open.
    EXPECT_EQ(chain_failure_text(*late).rfind("CertExpired { time: UnixTime(" + std::to_string(now + 400 * 86400) +
                                                  "), not_after: UnixTime(",
                                              0),
              0u);
    // Not a certificate at all, whereas the next case is a good one followed by a single extra
    // byte. The two are told apart as different failures.
    EXPECT_EQ(verify_certificate_chain(B{1, 2, 3}, test_anchors(), chain, now)->kind, ChainFailureKind::BadDer);
    B trailing = alice;
    trailing.push_back(0);
    EXPECT_EQ(verify_certificate_chain(trailing, test_anchors(), chain, now)->kind, ChainFailureKind::TrailingData);

    EXPECT_EQ(chain_failure_text({ChainFailureKind::UnknownIssuer}), "UnknownIssuer");
    // The first number is the time of the check and the second the limit it missed. The kind
    // decides the label: not_before here, next_update for a revocation list.
    EXPECT_EQ(chain_failure_text({ChainFailureKind::CertNotValidYet, 0, 5, {}}),
              "CertNotValidYet { time: UnixTime(0), not_before: UnixTime(5) }");
    EXPECT_EQ(chain_failure_text({ChainFailureKind::CrlExpired, 1, 2, {}}),
              "CrlExpired { time: UnixTime(1), next_update: UnixTime(2) }");
    // This kind shows the text field in brackets and leaves the two numbers out.
    EXPECT_EQ(chain_failure_text({ChainFailureKind::TrailingData, 0, 0, "Certificate"}), "TrailingData(Certificate)");
    EXPECT_EQ(chain_failure_name(ChainFailureKind::UnsupportedSignatureAlgorithmForPublicKeyContext),
              "UnsupportedSignatureAlgorithmForPublicKeyContext");
}

TEST(CrlfCanonicalize, LineEnds) {
    auto c = [](std::string s) {
        auto out = crlf_canonicalize(ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
        return std::string(out.begin(), out.end());
    };
    // The bare LF after a gains a CR, and the existing CR LF after b is not doubled.
    EXPECT_EQ(c("a\nb\r\nc\n"), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(c("\n\n"), "\r\n\r\n");
    // A CR with no LF after it is not a line end here and stays as it is.
    EXPECT_EQ(c("a\rb"), "a\rb");
    EXPECT_EQ(c(""), "");
}

}  // namespace
}  // namespace velta::mail

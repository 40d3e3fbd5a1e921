// Chains signed with ML-DSA, made here with Botan (OpenSSL 3.0 cannot sign
// with it): validated, refused where a link is broken, and an S/MIME
// signature whose signer was certified by an ML-DSA authority verified.
#include <gtest/gtest.h>

#include <botan/ml_dsa.h>
#include <botan/pk_keys.h>
#include <botan/pubkey.h>
#include <botan/system_rng.h>
#include <botan/x509_ca.h>
#include <botan/x509_ext.h>

#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "mail/security/chain_failure.h"
#include "mail/security/cms/verify_signed.h"
#include "mail/security/trust_anchors.h"
#include "mail/security/verify_certificate_chain.h"

namespace velta::mail {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Validity periods and checking times are all counted from this fixed moment, so the results do
// not depend on the day the tests run.
constexpr std::int64_t kMadeAt = 1'800'000'000;  // 2027-01-15
constexpr std::int64_t kDay = 86400;

Botan::X509_Time at(std::int64_t t) { return Botan::X509_Time(std::chrono::system_clock::from_time_t(t)); }

// Equal common names give equal DNs, which the test of a second root with the same name but
// another key relies on.
Botan::X509_DN dn(const std::string& cn) {
    Botan::X509_DN name;
    name.add_attribute("X520.CommonName", cn);
    name.add_attribute("X520.Organization", "Corvane tests");
    return name;
}

// What issue() needs to sign for an authority: its private key and the name that goes into the
// issuer field. The der member is the authority's own certificate, used as an anchor or an
// intermediate.
struct Authority {
    std::unique_ptr<Botan::Private_Key> key;
    Botan::X509_DN name;
    Bytes der;
};

// Signs a certificate for any encoded public key, so an EC leaf can sit below an ML-DSA issuer.
// Validity runs from one day before kMadeAt to the given number of days after it. Without an eku
// or an email the matching extension is left out altogether, which differs from having an empty
// one.
Bytes issue(const Authority& issuer, const Bytes& subject_spki, const Botan::X509_DN& subject, bool ca,
            std::optional<Botan::OID> eku, std::int64_t days, const std::string& email = {}) {
    Botan::System_RNG rng;
    Botan::PK_Signer signer(*issuer.key, rng, "");
    Botan::Extensions ext;
    // The flag at the end marks the extension critical. An authority may have up to four further
    // CA levels below it.
    ext.add(std::make_unique<Botan::Cert_Extension::Basic_Constraints>(ca, ca ? 4 : 0), true);
    ext.add(std::make_unique<Botan::Cert_Extension::Key_Usage>(
                ca ? Botan::Key_Constraints(Botan::Key_Constraints::KeyCertSign | Botan::Key_Constraints::CrlSign)
                   : Botan::Key_Constraints(Botan::Key_Constraints::DigitalSignature)),
            true);
    if (eku) ext.add(std::make_unique<Botan::Cert_Extension::Extended_Key_Usage>(std::vector<Botan::OID>{*eku}));
    if (!email.empty()) {
        Botan::AlternativeName alt;
        alt.add_email(email);
        ext.add(std::make_unique<Botan::Cert_Extension::Subject_Alternative_Name>(alt));
    }
    // The algorithm identifier comes from the signer, so the certificate names the issuer's
    // parameter set and not that of the subject's key.
    auto cert = Botan::X509_CA::make_cert(signer, rng, signer.algorithm_identifier(), subject_spki,
                                          at(kMadeAt - kDay), at(kMadeAt + days * kDay), issuer.name, subject, ext);
    return cert.BER_encode();
}

// With no parent the certificate is self-signed: the authority is passed to issue() as its own
// issuer, so its key and name must be set before that call.
Authority ml_dsa_authority(Botan::ML_DSA_Mode::Mode mode, const std::string& cn, const Authority* parent) {
    Botan::System_RNG rng;
    Authority a;
    a.key = std::make_unique<Botan::ML_DSA_PrivateKey>(rng, Botan::ML_DSA_Mode(mode));
    a.name = dn(cn);
    const Bytes spki = a.key->subject_public_key();
    a.der = issue(parent ? *parent : a, spki, a.name, true, std::nullopt, 3650);
    return a;
}

// A P-256 key pair with its encoded public key: OpenSSL signs with the key, and Botan puts the
// encoding into the certificate. The object owns the key.
struct EcLeaf {
    EVP_PKEY* key = nullptr;
    Bytes spki;
    EcLeaf() {
        key = EVP_EC_gen("P-256");
        unsigned char* p = nullptr;
        // Given a null pointer, i2d_PUBKEY allocates the buffer itself, so it has to be released
        // with OPENSSL_free once copied.
        const int n = i2d_PUBKEY(key, &p);
        spki.assign(p, p + n);
        OPENSSL_free(p);
    }
    ~EcLeaf() { EVP_PKEY_free(key); }
};

const Botan::OID kEmailProtection = Botan::OID::from_string("PKIX.EmailProtection");

// An empty result means the chain was accepted, so EXPECT_FALSE on it below is the success case.
std::optional<ChainFailure> check(const Bytes& leaf, const Bytes& anchor, const std::vector<Bytes>& inter,
                                  std::int64_t time) {
    const std::vector<ByteView> anchors{ByteView(anchor)};
    const TrustAnchors trust(anchors);
    // These views borrow the intermediates' bytes, which the caller keeps alive during the call.
    std::vector<ByteView> views(inter.begin(), inter.end());
    return verify_certificate_chain(leaf, trust, views, time);
}

TEST(MlDsaChain, EachParameterSetCertifiesAndBrokenLinksAreRefused) {
    using Mode = Botan::ML_DSA_Mode::Mode;
    const EcLeaf leaf_key;
    for (Mode mode : {Mode::ML_DSA_4x4, Mode::ML_DSA_6x5, Mode::ML_DSA_8x7}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const Authority root = ml_dsa_authority(mode, "PQ root", nullptr);
        // Another parameter set below it: each link is checked with its own issuer's key.
        const Authority inter = ml_dsa_authority(mode == Mode::ML_DSA_8x7 ? Mode::ML_DSA_4x4 : Mode::ML_DSA_8x7,
                                                 "PQ issuing CA", &root);
        const Bytes leaf = issue(inter, leaf_key.spki, dn("pq user"), false, kEmailProtection, 365, "pq@example.org");
        const std::int64_t now = kMadeAt + 60;

        EXPECT_FALSE(check(leaf, root.der, {inter.der}, now));
        // The issuing CA is also accepted as the end of a path, directly under the root.
        EXPECT_FALSE(check(inter.der, root.der, {}, now));

        // Without the intermediate nothing at hand carries the leaf's issuer name.
        auto missing = check(leaf, root.der, {}, now);
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->kind, ChainFailureKind::UnknownIssuer);

        Bytes forged = leaf;
        // The signature is the last element of a certificate, and an ML-DSA one is over two
        // thousand bytes long, so 20 bytes from the end lies well within it. Flipping a bit leaves
        // the DER lengths intact: the certificate still parses and fails on the signature alone.
        forged[forged.size() - 20] ^= 0x01;  // inside the signature
        auto bad = check(forged, root.der, {inter.der}, now);
        ASSERT_TRUE(bad);
        EXPECT_EQ(bad->kind, ChainFailureKind::InvalidSignatureForPublicKey);

        // Day 400 is past the leaf's 365 days but within the 3650 of both authorities, so the
        // limit reported must be the leaf's.
        auto late = check(leaf, root.der, {inter.der}, kMadeAt + 400 * kDay);
        ASSERT_TRUE(late);
        EXPECT_EQ(late->kind, ChainFailureKind::CertExpired);
        EXPECT_EQ(late->limit, kMadeAt + 365 * kDay);

        const Authority stranger = ml_dsa_authority(mode, "PQ root", nullptr);  // same name, other key
        auto foreign = check(leaf, stranger.der, {inter.der}, now);
        ASSERT_TRUE(foreign);
        // The exact kind is left open; it must merely not be reported as a parsing failure.
        EXPECT_NE(foreign->kind, ChainFailureKind::BadDer);
    }
}

TEST(MlDsaChain, TheEmailProtectionRuleHoldsOnThePath) {
    const EcLeaf leaf_key;
    const Authority root = ml_dsa_authority(Botan::ML_DSA_Mode::ML_DSA_6x5, "PQ root", nullptr);
    // Same root, key and moment as the accepted certificate below, so the extended key usage is
    // what decides.
    const Bytes server = issue(root, leaf_key.spki, dn("pq server"), false,
                               Botan::OID::from_string("PKIX.ServerAuth"), 365);
    auto refused = check(server, root.der, {}, kMadeAt + 60);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, ChainFailureKind::RequiredEkuNotFoundContext);
    // A certificate without the extension is not restricted to any usage, so it passes.
    const Bytes no_eku = issue(root, leaf_key.spki, dn("pq any"), false, std::nullopt, 365);
    EXPECT_FALSE(check(no_eku, root.der, {}, kMadeAt + 60));
}

TEST(MlDsaChain, AnSmimeSignatureUnderAnMlDsaAuthorityIsVerified) {
    const EcLeaf leaf_key;
    const Authority root = ml_dsa_authority(Botan::ML_DSA_Mode::ML_DSA_8x7, "PQ root", nullptr);
    const Authority inter = ml_dsa_authority(Botan::ML_DSA_Mode::ML_DSA_6x5, "PQ issuing CA", &root);
    const Bytes leaf = issue(inter, leaf_key.spki, dn("pq user"), false, kEmailProtection, 365, "pq@example.org");

    // d2i_X509 moves the pointer past what it has read, hence a separate variable that is set
    // again for the second certificate.
    const unsigned char* p = leaf.data();
    X509* leaf_x = d2i_X509(nullptr, &p, static_cast<long>(leaf.size()));
    p = inter.der.data();
    X509* inter_x = d2i_X509(nullptr, &p, static_cast<long>(inter.der.size()));
    ASSERT_TRUE(leaf_x && inter_x);
    STACK_OF(X509)* extra = sk_X509_new_null();
    // The push hands over inter_x without adding a reference. sk_X509_pop_free below releases it
    // with the stack, while leaf_x is freed on its own.
    sk_X509_push(extra, inter_x);
    const std::string text = "Content-Type: text/plain\r\n\r\nSigned under a post-quantum authority.\r\n";
    BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    // Detached leaves the text out of the signature, so the verifier is given it separately.
    // Binary stops OpenSSL from translating line ends, so the signed bytes are exactly those of
    // text. The extra stack carries the issuing CA along, which lets a verifier holding just the
    // root build the path.
    CMS_ContentInfo* cms = CMS_sign(leaf_x, leaf_key.key, extra, in, CMS_DETACHED | CMS_BINARY);
    ASSERT_TRUE(cms);
    unsigned char* out = nullptr;
    const int n = i2d_CMS_ContentInfo(cms, &out);
    ASSERT_GT(n, 0);
    const Bytes signed_data(out, out + n);
    OPENSSL_free(out);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    sk_X509_pop_free(extra, X509_free);
    X509_free(leaf_x);

    const std::vector<ByteView> anchors{ByteView(root.der)};
    const TrustAnchors trust(anchors);
    const Bytes content(text.begin(), text.end());
    // The address matches the leaf's subject alternative name, and the time is a minute into the
    // shared validity.
    auto v = smime_verify_signed(ByteView(content), signed_data, std::string("pq@example.org"), trust, kMadeAt + 60);
    EXPECT_EQ(v.check.status, SigStatus::Verified);
    EXPECT_EQ(v.check.reason, Reason::Trusted);

    // The same signature without the authority among the anchors is not trusted.
    const Authority other = ml_dsa_authority(Botan::ML_DSA_Mode::ML_DSA_8x7, "Other root", nullptr);
    const std::vector<ByteView> other_anchors{ByteView(other.der)};
    const TrustAnchors other_trust(other_anchors);
    // Content, signature, address and time are unchanged; just the anchors differ. The outcome is
    // Unverifiable with an unknown issuer, not a claim that the signature is wrong.
    v = smime_verify_signed(ByteView(content), signed_data, std::string("pq@example.org"), other_trust, kMadeAt + 60);
    EXPECT_EQ(v.check.status, SigStatus::Unverifiable);
    EXPECT_EQ(v.check.reason, Reason::UnknownIssuer);
}

}  // namespace
}  // namespace velta::mail

// Verdicts on whole signed messages: gpg-signed PGP/MIME and openssl-signed
// S/MIME entities, nested signed parts, and a PATH without gpg.

#include <gtest/gtest.h>

#include <string>

#include "core/base64.h"
#include "mail/security/mime/mime_params.h"
#include "mail/security/signed_part.h"
#include "mail/security/trust_anchors.h"
#include "support/gpg_homes.h"
#include "support/openssl_fixtures.h"

namespace velta::mail {
namespace {

using corvane_test::GpgHomes;
using corvane_test::NoGpgOnPath;
using corvane_test::OpensslFixtures;

ByteView view(std::string_view s) { return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

// The signed part as it stands in the message (LF line ends: the verifier
// signs and checks the CR LF form).
const std::string kSignedPart = "Content-Type: text/plain; charset=utf-8\n\nSigned text\nsecond line\n";

// Puts a CR before every LF. The input must have bare LF line ends, because an existing CR LF
// would become CR CR LF.
std::string crlf(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The type stands apart from the body because the verifier takes the parsed parameters and the raw
// body as two arguments.
struct Signed {
    std::string content_type;
    std::string body;
};

Signed pgp_mime(const std::string& signature, bool base64_signature) {
    const std::string sig_part = base64_signature
                                     ? "Content-Type: application/pgp-signature\nContent-Transfer-Encoding: base64\n\n" +
                                           base64_encode(view(signature)) + "\n"
                                     : "Content-Type: application/pgp-signature; name=signature.asc\n\n" + signature;
    // The line end before a delimiter belongs to the delimiter. The extra \n after kSignedPart is
    // therefore not signed content, and the part still ends with the line end of "second line", as
    // it did when it was signed.
    return {"multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"; boundary=\"sig1\"",
            "--sig1\n" + kSignedPart + "\n--sig1\n" + sig_part + "\n--sig1--\n"};
}

// Sets the OpenPGP verifier and leaves the other fields at their defaults. The S/MIME test below
// fills in the anchors and the time instead.
VerifyContext gpg_context() {
    VerifyContext ctx;
    ctx.verifier = make_gpg_verifier(GpgHomes::get().main);
    return ctx;
}

std::optional<SignatureCheck> verify(const Signed& s, const std::optional<std::string>& sender,
                                     const VerifyContext& ctx) {
    return verify_signed_part(parse_mime_params(s.content_type), view(s.body), sender, ctx);
}

// Signing runs once for the suite, and the tests wrap the same signature in different messages.
class SignedParts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto& h = GpgHomes::get();
        // The CR LF form is signed although the messages carry LF, which matches what the verifier
        // rebuilds before it checks.
        alice_sig_ = new std::string(h.sign_detached(h.main, h.keys.alice, crlf(kSignedPart)));
    }
    // Null until SetUpTestSuite has run, so it may be read in test bodies but not while static
    // objects are initialised.
    static inline std::string* alice_sig_ = nullptr;
};

TEST_F(SignedParts, OpenpgpSignedMessages) {
    const auto ctx = gpg_context();
    for (bool b64 : {false, true}) {
        const auto c = verify(pgp_mime(*alice_sig_, b64), "alice@example.org", ctx);
        ASSERT_TRUE(c) << b64;
        EXPECT_EQ(c->scheme, Scheme::Openpgp);
        EXPECT_EQ(c->status, SigStatus::Verified) << b64;
        EXPECT_EQ(c->reason, Reason::Trusted) << b64;
    }
    Signed forged = pgp_mime(*alice_sig_, false);
    // "Signed" and "Forged" both have six letters, so the MIME structure and the length stay the
    // same and only the signed text differs.
    forged.body.replace(forged.body.find("Signed text"), 6, "Forged");
    const auto bad = verify(forged, "alice@example.org", ctx);
    ASSERT_TRUE(bad);
    // A failed check is still a verdict with a reason, unlike the malformed cases below, which
    // return nothing.
    EXPECT_EQ(bad->reason, Reason::BadSignature);

    // Parameters in their RFC 2231 form, a charset prefix included.
    const Signed plain = pgp_mime(*alice_sig_, false);
    // The values follow the charset'language'text form, where both prefixes may be empty and %2F
    // stands for a slash. Decoded, they equal the plain parameters, so the unchanged body must
    // verify.
    const auto encoded = verify({"multipart/signed; micalg*=us-ascii''pgp-sha256; "
                                 "protocol*=\"us-ascii'en'application%2Fpgp-signature\"; boundary*=\"us-ascii''sig1\"",
                                 plain.body},
                                "alice@example.org", ctx);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->status, SigStatus::Verified);

    // No boundary, a single part, or another protocol: no verdict.
    Signed s = pgp_mime(*alice_sig_, false);
    EXPECT_FALSE(verify({"multipart/signed; protocol=\"application/pgp-signature\"", s.body}, {}, ctx));
    EXPECT_FALSE(verify({s.content_type, "--sig1\n" + kSignedPart + "\n--sig1--\n"}, {}, ctx));
    EXPECT_FALSE(verify({"multipart/signed; protocol=\"application/x-other\"; boundary=\"sig1\"", s.body}, {}, ctx));
}

TEST_F(SignedParts, NestedSignedPartsAndLimits) {
    const auto ctx = gpg_context();
    const Signed s = pgp_mime(*alice_sig_, false);
    // Builds a multipart with two parts. The second argument set aside for the last part must
    // bring its own header block, because it is placed directly after the delimiter line.
    const auto wrap = [](const std::string& ct, const std::string& body, const std::string& b,
                         const std::string& second) {
        return "--" + b + "\nContent-Type: " + ct + "\n\n" + body + "\n--" + b + "\n" + second + "\n--" + b + "--\n";
    };
    const std::string footer = "Content-Type: text/plain\n\nfooter";
    // The leading line break ends an empty header block; without it the text would be read as a
    // header.
    const std::string no_type = "\nfooter without a type";
    const std::string html = "Content-Type: text/html\n\n<p>footer</p>";
    // The outer boundary is fixed, so bodies passed here must use m0 as their outermost delimiter.
    const auto scan = [&](const std::string& body, std::uint8_t depth) {
        return scan_mime_security(parse_mime_params("multipart/mixed; boundary=\"m0\""), view(body),
                                  "alice@example.org", ctx, depth);
    };
    const std::string one = wrap(s.content_type, s.body, "m0", footer);
    auto found = scan(one, 3);
    ASSERT_TRUE(found);
    // The signature covers the first part but not the footer, so even a good signature is reported
    // as partial and Unverifiable. The signer's address is still given.
    EXPECT_TRUE(found->partial);
    EXPECT_EQ(found->status, SigStatus::Unverifiable);
    EXPECT_EQ(found->reason, Reason::Partial);
    EXPECT_EQ(found->signer_email, "alice@example.org");
    // A part without a type counts as text/plain, the MIME default, and is accepted as a footer.
    // An HTML part in the same place leaves no verdict.
    EXPECT_TRUE(scan(wrap(s.content_type, s.body, "m0", no_type), 3));
    EXPECT_FALSE(scan(wrap(s.content_type, s.body, "m0", html), 3));
    // The signed part second.
    EXPECT_FALSE(scan("--m0\n" + footer + "\n--m0\nContent-Type: " + s.content_type + "\n\n" + s.body + "\n--m0--\n", 3));
    // A first part without a type.
    EXPECT_FALSE(scan("--m0\n\nplain\n--m0\n" + footer + "\n--m0--\n", 3));

    // Three enclosing multiparts (the top level included) are searched; four are not.
    const std::string two = wrap("multipart/mixed; boundary=\"m1\"", wrap(s.content_type, s.body, "m1", footer), "m0",
                                 footer);
    // The levels are m0, m2 and m1, with the signed part inside m1. The outermost one has a single
    // part here, so a footer is not required at that level.
    const std::string three = "--m0\nContent-Type: multipart/alternative; boundary=\"m2\"\n\n" +
                              wrap("multipart/mixed; boundary=\"m1\"", wrap(s.content_type, s.body, "m1", footer),
                                   "m2", footer) +
                              "\n--m0--\n";
    EXPECT_TRUE(scan(two, 3));
    EXPECT_TRUE(scan(three, 3));
    // The same message as above with a lower limit: three multiparts enclose the signed part and
    // two are allowed, so the depth alone makes the difference.
    EXPECT_FALSE(scan(three, 2));

    // Seventeen parts are too many.
    std::string many = "--m0\nContent-Type: " + s.content_type + "\n\n" + s.body;
    // The signed part and 16 footers make 17. The order and the types would be acceptable, so the
    // count is what rules the message out.
    for (int i = 0; i < 16; ++i) many += "\n--m0\n" + footer;
    many += "\n--m0--\n";
    EXPECT_FALSE(scan(many, 3));
    // The body is one that gave a verdict above, but without a boundary parameter it cannot be
    // split.
    EXPECT_FALSE(scan_mime_security(MimeParams{"multipart/mixed", {}}, view(one), {}, ctx, 3));
}

TEST_F(SignedParts, WithoutGpgTheVerdictIsNoVerifier) {
    const Signed s = pgp_mime(*alice_sig_, false);
    // Declared after the signed message is built and before the verifier is made. The signature
    // itself was made earlier by the suite setup, which needs gpg.
    NoGpgOnPath none;
    const auto c = verify(s, "alice@example.org", gpg_context());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->status, SigStatus::Unverifiable);
    EXPECT_EQ(c->reason, Reason::NoVerifier);
    EXPECT_TRUE(c->fingerprint);  // the issuer read from the packet
}

TEST(SignedPartsSmime, OpensslSignedMessages) {
    const auto& fx = OpensslFixtures::get();
    const auto root = fx.bytes("root.der");
    const std::vector<ByteView> views{ByteView(root)};
    // The context keeps a pointer to this object, so it must stay alive as long as the context is
    // used.
    const TrustAnchors anchors(views);
    VerifyContext ctx;
    ctx.anchors = &anchors;
    // The time is set relative to when the fixtures were made, so the certificates are judged at
    // that moment and not by the clock of the test run.
    ctx.now = fx.made_at() + 60;
    const std::string msg = fx.text("msg.txt");
    const auto sig = fx.bytes("sig_alice.der");
    const std::string sig_b64 = base64_encode(sig);
    std::string lines;
    // Cuts the text into lines of at most 76 characters, the MIME limit. A text of 200 characters
    // gives lines of 76, 76 and 48.
    for (std::size_t i = 0; i < sig_b64.size(); i += 76) lines += sig_b64.substr(i, 76) + "\r\n";
    // Both names of the signature type are in use. The loop puts the same name in the protocol
    // parameter and in the type of the signature part.
    for (const char* proto : {"application/pkcs7-signature", "application/x-pkcs7-signature"}) {
        const std::string ct = std::string("multipart/signed; protocol=\"") + proto + "\"; micalg=sha-256; boundary=b";
        const std::string body = "--b\r\n" + msg + "\r\n--b\r\nContent-Type: " + proto +
                                 "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + lines + "\r\n--b--\r\n";
        const auto c = verify_signed_part(parse_mime_params(ct), view(body), "alice@example.org", ctx);
        ASSERT_TRUE(c) << proto;
        EXPECT_EQ(c->scheme, Scheme::Smime);
        EXPECT_EQ(c->status, SigStatus::Verified) << proto;
        EXPECT_EQ(c->reason, Reason::Trusted) << proto;
        // The message is unchanged and just the expected sender differs, so a good signature by
        // someone else gives AddressMismatch.
        const auto other = verify_signed_part(parse_mime_params(ct), view(body), "eve@example.org", ctx);
        EXPECT_EQ(other->reason, Reason::AddressMismatch);
    }
}

}  // namespace
}  // namespace velta::mail

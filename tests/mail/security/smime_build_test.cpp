// Outgoing S/MIME: what we sign and envelope is opened and checked by the
// openssl command, and the wrapper keeps transport headers outside.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/base64.h"
#include "hand_der.h"
#include "mail/security/cms/content_info.h"
#include "mail/security/cms/smime_build.h"
#include "mail/security/outgoing_protection.h"
#include "support/openssl_fixtures.h"

namespace velta::mail {
namespace {

using namespace hand;
using corvane_test::OpensslFixtures;

// Adds two files to the shared fixtures on first use: the P-384 key as unencrypted PKCS#8 DER, and
// one PEM file with the root and both intermediate certificates. The static reference makes this
// happen once, and it refers to the same object that OpensslFixtures::get() returns.
const OpensslFixtures& fx() {
    static const OpensslFixtures& f = []() -> const OpensslFixtures& {
        const auto& base = OpensslFixtures::get();
        base.openssl("pkcs8 -topk8 -nocrypt -in p384.key -outform DER -out build_p384.p8");
        // The helper takes the arguments of an openssl command, so a version call with its output
        // discarded comes first, and the shell then runs cat in the same directory.
        base.openssl("version > /dev/null && cat root.pem int_email.pem int_plain.pem > build_chain.pem");
        return base;
    }();
    return f;
}

// Without key_file the key is the one that belongs to the certificate. Naming another file gives a
// key in a different form, or one that does not match, as the error test needs.
storage::SmimeIdentity identity(const std::string& who, const std::string& key_file = {}) {
    storage::SmimeIdentity id;
    id.cert = fx().bytes(who + ".der");
    const B k = fx().bytes(key_file.empty() ? who + ".p8" : key_file);
    id.key_pkcs8 = SecretBytes(k.data(), k.size());
    return id;
}

std::string text(const B& b) { return std::string(b.begin(), b.end()); }
B bytes(std::string_view s) { return B(s.begin(), s.end()); }

// The name is relative to the fixture directory, so openssl commands can use it without a path.
// The stream is a temporary that closes at the end of the statement, so the data is on disk before
// a command reads it.
void write_file(const std::string& name, const B& data) {
    std::ofstream(fx().dir() + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                                   static_cast<std::streamsize>(data.size()));
}

// The base64 body after the first empty line of a wrapped message.
B enveloped_der(const std::string& message) {
    // The message must contain an empty line, and the 4 skips its two CR LF pairs. Line breaks are
    // removed before decoding.
    const auto at = message.find("\r\n\r\n");
    std::string b64;
    for (char c : message.substr(at + 4))
        if (c != '\r' && c != '\n') b64 += c;
    return *base64_decode(b64);
}

// The 2 keeps the CR LF of the last header and leaves out the empty line.
std::string headers_of(const std::string& message) { return message.substr(0, message.find("\r\n\r\n") + 2); }

// Uses bare LF line ends and folds both an outer header and a Content-* header, so the expected
// texts below also show the change to CR LF and that folded lines move with their header.
const std::string kMessage =
    "From: Alice <alice@example.org>\n"
    "To: Plain <plain@example.org>\n"
    "Subject: a long subject\n"
    " folded\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain;\n"
    " charset=utf-8\n"
    "Content-Transfer-Encoding: 8bit\n"
    "\n"
    "Hello, protected world.\n";

TEST(SmimeOutgoing, SignedAndEnvelopedOpensWithOpensslForEachRecipient) {
    SmimeProtection plan;
    plan.recipient_certificates = {fx().bytes("alice.der"), fx().bytes("plain.der")};
    plan.signer = identity("alice");
    auto wrapped = outgoing_wrap(bytes(kMessage), OutgoingProtection(std::move(plan)), std::nullopt, 1'700'000'000);
    // The error text is read only when the assertion fails. Reading it on success would throw, as
    // the variant then holds bytes.
    ASSERT_TRUE(std::holds_alternative<B>(wrapped)) << std::get<std::string>(wrapped);
    const std::string message = text(std::get<B>(wrapped));

    // Transport headers stay readable, folded lines with their header.
    EXPECT_EQ(headers_of(message),
              "From: Alice <alice@example.org>\r\nTo: Plain <plain@example.org>\r\nSubject: a long subject\r\n"
              " folded\r\nMIME-Version: 1.0\r\n"
              "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=\"smime.p7m\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment; filename=\"smime.p7m\"\r\n");
    const B der = enveloped_der(message);
    EXPECT_EQ(cms_enveloped_recipients(der)->size(), 2u);
    write_file("build_out.p7m", der);

    // Both recipients must be able to open the same envelope with their own key. The decrypted
    // file of alice is used again after the loop for the signature check.
    for (const char* who : {"alice", "plain"}) {
        const std::string entity = fx().openssl(std::string("cms -decrypt -binary -inform DER -in build_out.p7m -recip ") +
                                                who + ".pem -inkey " + who + ".key -out build_dec_" + who + ".eml && cat build_dec_" +
                                                who + ".eml");
        // A search from position 0 that returns 0 means that the entity starts with this text; the
        // boundary after the prefix differs from run to run.
        EXPECT_EQ(entity.rfind("Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; "
                               "micalg=sha-256;\r\n boundary=\"----corvane-signe-",
                               0),
                  0u)
            << who;
        // The signed entity holds the Content-* headers and the body, CR LF throughout.
        EXPECT_NE(entity.find("\r\nContent-Type: text/plain;\r\n charset=utf-8\r\nContent-Transfer-Encoding: "
                              "8bit\r\n\r\nHello, protected world.\r\n"),
                  std::string::npos)
            << who;
        EXPECT_EQ(entity.find("Subject:"), std::string::npos) << who;
    }
    // The chain file supplies the root and the intermediates, and 2>&1 is needed because openssl
    // prints its verdict on the error stream.
    const std::string verified = fx().openssl(
        "cms -verify -in build_dec_alice.eml -CAfile build_chain.pem -purpose any 2>&1");
    EXPECT_NE(verified.find("Hello, protected world."), std::string::npos) << verified;
    EXPECT_NE(verified.find("Verification successful"), std::string::npos) << verified;
}

TEST(SmimeOutgoing, UnsignedEntityAndDefaultContentType) {
    SmimeProtection plan;
    plan.recipient_certificates = {fx().bytes("alice.der")};
    // The message has no Content-* header, so the entity gets the default type of MIME, text/plain
    // in us-ascii.
    auto wrapped = outgoing_wrap(bytes("Subject: x\n\nbare body\n"), OutgoingProtection(std::move(plan)), std::nullopt, 0);
    ASSERT_TRUE(std::holds_alternative<B>(wrapped));
    write_file("build_plain.p7m", enveloped_der(text(std::get<B>(wrapped))));
    const std::string entity = fx().openssl(
        "cms -decrypt -binary -inform DER -in build_plain.p7m -recip alice.pem -inkey alice.key");
    // Without a signature the body's own line ends go in unchanged.
    EXPECT_EQ(entity, "Content-Type: text/plain; charset=us-ascii\r\n\r\nbare body\n");
}

TEST(SmimeOutgoing, HeaderLinesAreSortedIntoOuterAndEntity) {
    SmimeProtection plan;
    plan.recipient_certificates = {fx().bytes("alice.der")};
    // A line goes into the entity when it starts with content-, in capitals or not and even
    // without a colon. A continuation follows the line before it, so " continued" goes inside and
    // the folded Subject line stays outside. The first line continues nothing and stays outside as
    // well.
    const std::string message =
        " stray continuation\nX-No-Colon-Line\nCONTENT-ID: <1@x>\n continued\nSubject: s\n\tfolded\n"
        "content-nocolon\n: empty name\n\nbody\n";
    auto wrapped = outgoing_wrap(bytes(message), OutgoingProtection(std::move(plan)), std::nullopt, 0);
    ASSERT_TRUE(std::holds_alternative<B>(wrapped));
    const std::string out = text(std::get<B>(wrapped));
    EXPECT_EQ(out.rfind(" stray continuation\r\nX-No-Colon-Line\r\nSubject: s\r\n\tfolded\r\n: empty name\r\n"
                        "Content-Type: application/pkcs7-mime",
                        0),
              0u)
        << out;
    write_file("build_sorted.p7m", enveloped_der(out));
    // The default type is not added here, although none of the inner lines is a Content-Type: the
    // entity holds the two content- lines and nothing more before the body.
    EXPECT_EQ(fx().openssl("cms -decrypt -binary -inform DER -in build_sorted.p7m -recip alice.pem -inkey alice.key"),
              "CONTENT-ID: <1@x>\r\n continued\r\ncontent-nocolon\r\n\r\nbody\n");
}

TEST(SmimeOutgoing, EcdsaSignatureVerifiesWithOpenssl) {
    const B content = bytes("Content-Type: text/plain\r\n\r\nsigned by a P-256 key\r\n");
    auto cms = cms_build_signed_data(content, identity("p256"), 1'700'000'000);
    ASSERT_TRUE(std::holds_alternative<B>(cms));
    write_file("build_p256.p7s", std::get<B>(cms));
    // The signature is detached, so openssl needs the content as a separate file. It must be byte
    // for byte what was signed, hence -binary in the command below.
    write_file("build_p256.txt", content);
    const std::string out = fx().openssl(
        "cms -verify -binary -inform DER -in build_p256.p7s -content build_p256.txt -CAfile build_chain.pem "
        "-purpose any 2>&1");
    EXPECT_NE(out.find("Verification successful"), std::string::npos) << out;
}

TEST(SmimeOutgoing, BuildErrors) {
    const B entity = bytes("Content-Type: text/plain\r\n\r\nx\r\n");
    // The P-384 key belongs to its certificate and is still refused for signing, while the P-256
    // identity above signs.
    EXPECT_EQ(std::get<SmimeWrapError>(smime_sign_mime(entity, identity("p384", "build_p384.p8"), 0)),
              SmimeWrapError::UnusableSigningKey);
    // Here the key is a P-256 key that does not belong to the certificate of alice.
    EXPECT_EQ(std::get<SmimeWrapError>(smime_sign_mime(entity, identity("alice", "p256.p8"), 0)),
              SmimeWrapError::UnusableSigningKey);
    const std::vector<B> none;
    EXPECT_EQ(std::get<SmimeWrapError>(smime_encrypt_mime(entity, none)), SmimeWrapError::NoRecipient);
    // The first certificate is usable and the second is not, and the whole call fails instead of
    // leaving one recipient out. The p256 identity can sign, but its certificate cannot receive.
    const std::vector<B> second_ec = {fx().bytes("alice.der"), fx().bytes("p256.der")};
    EXPECT_EQ(std::get<SmimeWrapError>(smime_encrypt_mime(entity, second_ec)), SmimeWrapError::UnusableRecipient);

    SmimeProtection plan;
    plan.recipient_certificates = second_ec;
    auto wrapped = outgoing_wrap(entity, OutgoingProtection(std::move(plan)), std::nullopt, 0);
    // At this level the error arrives as a text for the user and not as the enum value.
    EXPECT_EQ(std::get<std::string>(wrapped), "certificat de destinataire inutilisable");
}

TEST(SmimeOutgoing, ShapesOfTheBuiltStructures) {
    // 2049 still fits UTCTime; 2050 needs GeneralizedTime.
    EXPECT_EQ(cms_signing_time(2524607999), text_value(0x17, "491231235959Z"));
    // One second later the year is written with four digits under tag 0x18, where the line above
    // has two digits under 0x17.
    EXPECT_EQ(cms_signing_time(2524608000), text_value(0x18, "20500101000000Z"));

    // A 16-byte entity takes a whole block of padding.
    const std::vector<B> alice = {fx().bytes("alice.der")};
    auto env = smime_encrypt_mime(B(16, 'x'), alice);
    const B& der = std::get<B>(env);
    ASSERT_GE(der.size(), 34u);
    // The ciphertext is the last element of the structure: a tag byte, a length byte and 32 bytes
    // make 34. The 32 are the 16 bytes of content plus 16 of padding.
    const B tail(der.end() - 34, der.end());
    EXPECT_EQ(tail[0], 0x80);
    EXPECT_EQ(tail[1], 32);

    // The signature part ends with its base64 lines, then the closing delimiter.
    auto signed_entity = smime_sign_mime(bytes("Content-Type: text/plain\n\nx\n"), identity("alice"), 0);
    const std::string s = text(std::get<B>(signed_entity));
    // The 10 is the length of boundary=" including the quote, so the position is that of the first
    // character of the value.
    const auto boundary_at = s.find("boundary=\"") + 10;
    const std::string b = s.substr(boundary_at, s.find('"', boundary_at) - boundary_at);
    EXPECT_EQ(b.size(), std::string("----corvane-signe-").size() + 32);
    // The prefix has 18 characters, so this is the 13th of the 32 that follow, the place of the
    // version digit in a UUID written without hyphens.
    EXPECT_EQ(b[18 + 12], '4');
    EXPECT_TRUE(s.ends_with("=\r\n--" + b + "--\r\n") || s.ends_with("\r\n--" + b + "--\r\n"));
    // The entity was given with bare LF, and x now ends with CR LF. The second CR LF belongs to
    // the delimiter, so the signed content keeps its own final line end.
    EXPECT_NE(s.find("\r\n\r\nx\r\n\r\n--" + b + "\r\n"), std::string::npos);
}

}  // namespace
}  // namespace velta::mail

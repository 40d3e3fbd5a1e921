// Opening openssl-made S/MIME encrypted messages with stored identities:
// every content cipher and key transport openssl writes, the failure kinds,
// and when the content counts as intact.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "hand_der.h"
#include "mail/security/cms/enveloped_decrypt.h"
#include "support/openssl_fixtures.h"

namespace velta::mail {
namespace {

using namespace hand;
using corvane_test::OpensslFixtures;

// Made once per binary next to the shared fixtures.
const OpensslFixtures& fx() {
    // A function-local static, so the openssl commands run on the first call and later calls just
    // return the reference. The dec_ files do not exist before that, so the tests must come
    // through this fx() and not take the shared fixtures directly.
    static const OpensslFixtures& f = []() -> const OpensslFixtures& {
        const auto& base = OpensslFixtures::get();
        base.openssl("cms -encrypt -binary -in msg.txt -outform DER -out dec_aes192.der -aes192 alice.pem");
        base.openssl("cms -encrypt -binary -in msg.txt -outform DER -out dec_gcm.der -aes-256-gcm alice.pem");
        base.openssl("cms -encrypt -binary -in msg.txt -outform DER -out dec_gcm128.der -aes-128-gcm alice.pem");
        // Streaming with -indef writes indefinite lengths and content in pieces, the form that has
        // to be joined before decryption.
        base.openssl("cms -encrypt -binary -stream -indef -in msg.txt -outform DER -out dec_stream.der -aes256 alice.pem");
        // Alice is left out here, so her identity finds no recipient of its own.
        base.openssl("cms -encrypt -binary -in msg.txt -outform DER -out dec_plain_only.der -aes256 plain.pem");
        // The next commands make recipients that a certificate identity cannot use: a shared key,
        // a password, and a shared key beside a key-transport recipient.
        base.openssl("cms -encrypt -binary -in msg.txt -outform DER -out dec_kek.der -aes256 "
                     "-secretkey 000102030405060708090A0B0C0D0E0F -secretkeyid 0102");
        base.openssl("cms -encrypt -binary -in msg.txt -outform DER -out dec_pwri.der -aes256 -pwri_password pw");
        base.openssl("cms -encrypt -binary -in msg.txt -outform DER -out dec_plain_kek.der -aes256 "
                     "-secretkey 000102030405060708090A0B0C0D0E0F -secretkeyid 0102 plain.pem");
        // Writes a signed MIME message, which the next two commands encrypt, so it has to run
        // before them. -certfile puts a further certificate into the signature.
        base.openssl("cms -sign -in msg.txt -signer alice.pem -inkey alice.key -certfile int_email.pem -md sha256 "
                     "-out signed.eml");
        base.openssl("cms -encrypt -binary -in signed.eml -outform DER -out dec_signed.der -aes256 alice.pem");
        base.openssl("cms -encrypt -binary -in signed.eml -outform DER -out dec_signed_gcm.der -aes-256-gcm alice.pem");
        // An entity whose kept headers, each line end growing to CR LF, need
        // more room than is left in front of the plaintext.
        {
            // Dropping the Subject line frees 17 bytes, while Content-Type and the 400 numbered
            // headers gain one byte each at their line ends. The new header block is therefore
            // longer than the old one by at least 384 bytes.
            std::string many = "Content-Type: text/plain; charset=utf-8\n";
            for (int i = 0; i < 400; ++i) many += "Content-X-" + std::to_string(i) + ": v\n";
            many += "Subject: dropped\n\nHello, roomy world.\n";
            // The stream is a temporary that closes at the end of this statement, so the file is
            // complete before openssl reads it. Binary mode keeps the bare line feeds.
            std::ofstream(base.dir() + "/many_headers.txt", std::ios::binary) << many;
        }
        base.openssl("cms -encrypt -binary -in many_headers.txt -outform DER -out dec_many_gcm.der -aes-256-gcm "
                     "alice.pem");
        base.openssl("cms -encrypt -binary -in many_headers.txt -outform DER -out dec_many_cbc.der -aes256 alice.pem");
        return base;
    }();
    return f;
}

// Loads the certificate and the key separately and does not check that they belong together. The
// failure tests rely on that to pair alice's certificate with another key.
storage::SmimeIdentity identity(const std::string& cert, const std::string& key) {
    storage::SmimeIdentity id;
    id.cert = fx().bytes(cert);
    const B k = fx().bytes(key);
    id.key_pkcs8 = SecretBytes(k.data(), k.size());
    return id;
}

std::vector<storage::SmimeIdentity> alice_only() {
    std::vector<storage::SmimeIdentity> ids;
    ids.push_back(identity("alice.der", "alice.p8"));
    return ids;
}

// The environment is a default-constructed DetailEnv, so the outcome turns on the message and the
// identities. The tests here all keep the default sender.
std::variant<DecryptedMail, SmimeDecryptFailure> open(const B& message,
                                                      std::span<const storage::SmimeIdentity> ids,
                                                      std::string_view sender = "alice@example.org") {
    return smime_decrypt_enveloped(DetailEnv{}, message, ids, sender);
}

TEST(SmimeDecryptEnveloped, OpensOpensslMessages) {
    const auto ids = alice_only();
    struct Case {
        const char* file;
        // True when the cipher authenticates the content, as GCM does, or when a signature inside
        // held. A CBC envelope without a signature opens but gives false, since nothing in it
        // shows that the bytes are unchanged.
        bool integrity;
        bool signed_inside;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"enc_issuer.der", false, false},
             {"enc_keyid.der", false, false},
             {"dec_aes192.der", false, false},
             {"enc_3des.der", false, false},
             {"enc_oaep.der", false, false},
             {"enc_oaep256.der", false, false},
             {"dec_stream.der", false, false},
             {"dec_gcm.der", true, false},
             {"dec_gcm128.der", true, false},
             // The signer's root is not trusted here, but the signature held:
             // the bytes are the ones the signer wrote.
             {"dec_signed.der", true, true},
             {"dec_signed_gcm.der", true, true},
         }) {
        auto r = open(fx().bytes(c.file), ids);
        // The failure kind is read only once the assertion has failed, so std::get does not throw
        // on a good result.
        ASSERT_TRUE(std::holds_alternative<DecryptedMail>(r))
            << c.file << " " << static_cast<int>(std::get<SmimeDecryptFailure>(r).kind);
        const auto& mail = std::get<DecryptedMail>(r);
        ASSERT_TRUE(mail.body_text) << c.file;
        EXPECT_NE(mail.body_text->find("Hello, signed world."), std::string::npos) << c.file;
        EXPECT_EQ(mail.integrity, c.integrity) << c.file;
        EXPECT_EQ(mail.signature.has_value(), c.signed_inside) << c.file;
        if (c.signed_inside) {
            // The status speaks about the signer and integrity about the bytes. They are reported
            // separately, so Unverifiable and a true integrity go together here.
            EXPECT_EQ(mail.signature->status, SigStatus::Unverifiable) << c.file;
            EXPECT_EQ(mail.signature->reason, Reason::UnknownIssuer) << c.file;
        }
    }
}

TEST(SmimeDecryptEnveloped, HeadersLargerThanTheRoomInFront) {
    const auto ids = alice_only();
    for (const char* file : {"dec_many_gcm.der", "dec_many_cbc.der"}) {
        auto r = open(fx().bytes(file), ids);
        ASSERT_TRUE(std::holds_alternative<DecryptedMail>(r)) << file;
        const auto& mail = std::get<DecryptedMail>(r);
        // The comparison is for the whole text: a header block that grew over the start of the
        // body, or left a header line in it, would show up.
        EXPECT_EQ(mail.body_text, "Hello, roomy world.\n") << file;
    }
}

TEST(SmimeDecryptEnveloped, FailureKinds) {
    const auto ids = alice_only();
    // Alice's certificate with another key: OAEP refuses the key outright.
    std::vector<storage::SmimeIdentity> wrong_key;
    wrong_key.push_back(identity("alice.der", "plain.p8"));
    std::vector<storage::SmimeIdentity> ec_only;
    // The key agreement envelope is refused by its kind for this identity too, with the same
    // detail that alice gets.
    ec_only.push_back(identity("p256.der", "p256.p8"));
    B gcm_tampered = fx().bytes("dec_gcm.der");
    gcm_tampered.back() ^= 0x01;  // the last byte of the MAC

    struct Case {
        const char* name;
        B message;
        // A view, so the identity vectors have to outlive the table; that is why even the empty
        // one is a named variable.
        std::span<const storage::SmimeIdentity> ids;
        SmimeDecryptFailure want;
    };
    const std::vector<storage::SmimeIdentity> none;
    // Without an identity the answer is NoCertificate, even for garbage that would otherwise be
    // malformed. An unusable recipient kind is named when the envelope has no key-transport
    // recipient; if there is one and it is for somebody else, NotRecipient wins, as the case with
    // a KEK beside it shows.
    const std::vector<Case> cases = {
        {"garbage, no identity", hex("01 02 03"), none, {SmimeDecryptError::NoCertificate, std::nullopt}},
        {"garbage", hex("01 02 03"), ids, SmimeDecryptFailure::malformed()},
        {"signed data", fx().bytes("sig_alice.der"), ids, SmimeDecryptFailure::malformed()},
        {"for somebody else", fx().bytes("dec_plain_only.der"), ids, {SmimeDecryptError::NotRecipient, std::nullopt}},
        {"somebody else and a KEK", fx().bytes("dec_plain_kek.der"), ids,
         {SmimeDecryptError::NotRecipient, std::nullopt}},
        {"KEK only", fx().bytes("dec_kek.der"), ids, SmimeDecryptFailure::unsupported("KEKRecipientInfo")},
        {"password only", fx().bytes("dec_pwri.der"), ids, SmimeDecryptFailure::unsupported("PasswordRecipientInfo")},
        {"key agreement only", fx().bytes("enc_ec.der"), ids,
         SmimeDecryptFailure::unsupported("ECDH (KeyAgreeRecipientInfo)")},
        {"wrong key", fx().bytes("enc_oaep.der"), wrong_key, SmimeDecryptFailure::failed()},
        {"EC identity", fx().bytes("enc_ec.der"), ec_only,
         SmimeDecryptFailure::unsupported("ECDH (KeyAgreeRecipientInfo)")},
        {"tampered GCM", gcm_tampered, ids, SmimeDecryptFailure::failed()},
    };
    for (const auto& c : cases) {
        auto r = open(c.message, c.ids);
        ASSERT_TRUE(std::holds_alternative<SmimeDecryptFailure>(r)) << c.name;
        const auto& f = std::get<SmimeDecryptFailure>(r);
        // Kind and detail are compared separately, and the cast lets a failed check print the kind
        // as a number.
        EXPECT_EQ(static_cast<int>(f.kind), static_cast<int>(c.want.kind)) << c.name;
        EXPECT_EQ(f.detail, c.want.detail) << c.name;
    }
}

// A hand-made envelope: the content cipher is judged before any recipient.
B envelope(std::string_view type, std::string_view cipher_oid, const B& recipients, const B& params = octets(B(16))) {
    const B ktri = seq({integer(hex("00")), tlv(0x80, hex("01 02")), seq({oid("1.2.840.113549.1.1.1")}),
                        octets(B(256))});
    const B parts = cat({integer(hex("00")), tlv(0x31, recipients.empty() ? ktri : recipients),
                         seq({oid("1.2.840.113549.1.7.1"), seq({oid(cipher_oid), params}), tlv(0x80, B(32))})});
    // The authenticated type ends in a MAC after the encrypted content, so 16 octets are added for
    // it; the plain type gets nothing there.
    const bool auth = type == "1.2.840.113549.1.9.16.1.23";
    return seq({oid(type), tlv(0xA0, tlv(0x30, auth ? cat({parts, octets(B(16))}) : parts))});
}

TEST(SmimeDecryptEnveloped, UnsupportedCiphersAreNamed) {
    const auto ids = alice_only();
    const std::string_view env = "1.2.840.113549.1.7.3";
    const std::string_view auth = "1.2.840.113549.1.9.16.1.23";
    struct Case {
        std::string_view type, cipher, detail;
    };
    // The recipient in these envelopes is not alice, yet the answer names the cipher and not
    // NotRecipient, which shows the order of the checks. A cipher also has to fit its content
    // type: AES-GCM is refused under EnvelopedData, and AES-256-CBC under AuthEnvelopedData, where
    // it appears as its dotted identifier.
    for (const Case& c : std::initializer_list<Case>{
             {env, "2.16.840.1.101.3.4.1.6", "AES-GCM"},
             {env, "1.2.840.113549.3.2", "RC2-CBC"},
             {auth, "1.2.840.113549.1.9.16.3.18", "ChaCha20-Poly1305"},
             {auth, "2.16.840.1.101.3.4.1.42", "2.16.840.1.101.3.4.1.42"},
         }) {
        auto r = open(envelope(c.type, c.cipher, {}), ids);
        ASSERT_TRUE(std::holds_alternative<SmimeDecryptFailure>(r)) << c.cipher;
        EXPECT_EQ(std::get<SmimeDecryptFailure>(r), SmimeDecryptFailure::unsupported(std::string(c.detail)))
            << c.cipher;
    }
    // A recipient kind we cannot use beside one we can, for somebody else.
    const B mixed = cat({tlv(0xA2, hex("02 01 04")), seq({integer(hex("00")), tlv(0x80, hex("09")),
                                                          seq({oid("1.2.840.113549.1.1.1")}), octets(B(8))})});
    // This cipher is supported for the type, so the recipients are reached. The [2] entry is a
    // kind that cannot be used and key identifier 09 matches nobody; the second fact decides the
    // answer.
    auto r = open(envelope(env, "2.16.840.1.101.3.4.1.42", mixed), ids);
    EXPECT_EQ(std::get<SmimeDecryptFailure>(r).kind, SmimeDecryptError::NotRecipient);
}

TEST(SmimeDecryptEnveloped, FirstNamedRecipientWinsWithOneAttempt) {
    // Both identities are recipients of enc_mixed (alice, p256, plain); the
    // message names alice first, so alice's key is used even though plain's
    // identity is newer.
    std::vector<storage::SmimeIdentity> ids;
    ids.push_back(identity("plain.der", "plain.p8"));
    ids.push_back(identity("alice.der", "alice.p8"));
    auto r = open(fx().bytes("enc_mixed.der"), ids);
    ASSERT_TRUE(std::holds_alternative<DecryptedMail>(r));

    // The first match has a broken key: the answer is a failure, not a second try.
    std::vector<storage::SmimeIdentity> broken;
    // Both identities carry the certificate that the message names, and the usable key is in the
    // second. A decrypted mail here would mean that the second had been tried after the first
    // failed.
    broken.push_back(identity("alice.der", "p256.p8"));
    broken.push_back(identity("alice.der", "alice.p8"));
    auto f = open(fx().bytes("enc_issuer.der"), broken);
    ASSERT_TRUE(std::holds_alternative<SmimeDecryptFailure>(f));
}

TEST(SmimeDecryptEnveloped, AuthAttrsBecomeASet) {
    // The attributes travel under the [1] tag A1 but are authenticated as a SET. The first byte
    // becomes 31, while the length and the content stay as they are; any other change would make
    // the tag check fail.
    EXPECT_EQ(cms_auth_attrs_aad(hex("A1 03 02 01 05")), hex("31 03 02 01 05"));
}

}  // namespace
}  // namespace velta::mail

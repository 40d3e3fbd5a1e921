// CMS content types and recipients, key transport and the content ciphers,
// over openssl-made enveloped data and hand-built structures.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "hand_der.h"
#include "mail/security/certificate.h"
#include "mail/security/cms/content_cipher.h"
#include "mail/security/cms/content_info.h"
#include "mail/security/cms/unsigned_content.h"
#include "mail/security/cms/encrypted_content.h"
#include "mail/security/cms/key_transport.h"
#include "mail/security/colon_hex.h"
#include "mail/security/der/der_oid.h"
#include "mail/security/x509/parsed_certificate.h"
#include "support/openssl_fixtures.h"

namespace velta::mail {
namespace {

using namespace hand;
using corvane_test::OpensslFixtures;

// Runs the CMS functions from recipient listing down to single cipher calls, on openssl envelopes
// and on structures built with the hand helpers, and compares the results with exact strings,
// bytes or failure values. open_envelope takes an EnvelopedData apart, so that the key transport
// test can pass its pieces first to cms_key_transport_decrypt and then to cms_cbc_decrypt. The
// OAEP and cipher tests make their own ciphertext through EVP calls instead. An Envelope holds a
// view into the DER it came from, so the tests keep that DER in a named variable for as long as
// they use the result.
const OpensslFixtures& fx() { return OpensslFixtures::get(); }

// The first key-transport recipient and the encrypted content of an EnvelopedData.
struct Envelope {
    // The fourth member takes the recipient identifier's content whether it is an issuer and
    // serial or a key identifier; the third stays empty. Key transport works from the algorithm
    // and the encrypted key, so both forms decrypt below.
    KeyTransRecipient recipient;
    std::string cipher;
    // Points into the buffer given to open_envelope and dies with it. The ciphertext is an owned
    // copy, because its pieces may have to be joined first.
    ByteView iv;
    B ciphertext;
};
// Walks ContentInfo, EnvelopedData, the recipient set and the encrypted content in their fixed
// order. der_expect moves its cursor on, so the calls cannot be reordered. There is no branch for
// an originator element before the recipient set, so the input must be laid out as version, SET,
// SEQUENCE.
Envelope open_envelope(ByteView der) {
    auto ci = cms_parse_content_info(der);
    EXPECT_TRUE(ci);
    ByteView c = ci->content.content;
    auto env = der_expect(c, 0x30);
    ByteView e = env->content;
    // The version is read just to move the cursor on to the recipient set.
    der_expect(e, 0x02);
    auto infos = der_expect(e, 0x31);
    auto eci = der_expect(e, 0x30);
    Envelope out;
    ByteView ri = infos->content;
    // A key-transport recipient is a plain SEQUENCE, while the other kinds carry context tags such
    // as 0xA1 for key agreement. A set that starts with another kind ends the loop at once and
    // leaves the recipient at its defaults.
    while (auto info = der_expect(ri, 0x30)) {
        ByteView k = info->content;
        der_next(k);
        // der_next and not der_expect, because the identifier may have either of two tags:
        // SEQUENCE for issuer and serial, [0] for a key identifier.
        auto rid = der_next(k).element;
        auto alg = der_expect(k, 0x30);
        auto key = der_expect(k, 0x04);
        out.recipient = {*alg, key->content, std::nullopt, rid.content};
        break;
    }
    ByteView ec = eci->content;
    der_expect(ec, 0x06);
    auto alg = der_expect(ec, 0x30);
    // The OID is followed directly by the IV as an OCTET STRING, which is the CBC layout. GCM
    // wraps its nonce in a SEQUENCE, so this helper does not fit GCM envelopes.
    ByteView a = alg->content;
    out.cipher = der_oid_to_string(der_expect(a, 0x06)->content);
    out.iv = der_expect(a, 0x04)->content;
    // The encrypted content is one primitive [0] or a constructed [0] made of OCTET STRING pieces;
    // both come out as one flat buffer.
    out.ciphertext = *der_implicit_octets(der_next(ec).element);
    return out;
}
B to_b(const SecretBytes& s) { return B(s.bytes().begin(), s.bytes().end()); }

TEST(CmsRecipients, OpensslEnvelopes) {
    auto alice = fx().bytes("alice.der");
    auto plain = fx().bytes("plain.der");
    auto ai = *smime_certificate_info(alice);
    auto pi = *smime_certificate_info(plain);
    // The expected text is the issuer, a UTF-8 middle dot (C2 B7) between spaces, and the serial.
    // Taking both parts from smime_certificate_info ties the recipient list to the certificate
    // display: the two must format names and serials alike.
    const std::string a = ai.issuer + " \xC2\xB7 " + ai.serial;
    const std::string p = pi.issuer + " \xC2\xB7 " + pi.serial;
    auto pc = der_parse_certificate(alice);
    // nullopt means that the input is not an enveloped message; an empty list means that it is
    // one, but has no recipient that can be listed. The cases keep the two apart.
    struct Case { const char* file; std::optional<std::vector<std::string>> recipients; };
    const Case cases[] = {
        {"enc_issuer.der", std::vector<std::string>{a}},
        {"enc_keyid.der", std::vector<std::string>{colon_hex(*pc->subject_key_id)}},
        {"enc_mixed.der", std::vector<std::string>{a, p}},  // the key-agreement recipient is not listed
        {"enc_ec.der", std::vector<std::string>{}},
        {"sig_alice.der", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(cms_enveloped_recipients(fx().bytes(c.file)), c.recipients) << c.file;
    // 29 ASCII characters plus the two bytes of the dot make 31. The literal fixes the order of
    // the name parts, which the comparisons above cannot do because their expected text comes from
    // the library too.
    EXPECT_EQ(a.substr(0, 31), "O=Corvane Test, CN=int_email \xC2\xB7");

    // AuthEnvelopedData lists the same way.
    auto enc = fx().bytes("enc_issuer.der");
    auto ci = cms_parse_content_info(enc);
    // The EnvelopedData body is placed under the other content type unchanged. It has no MAC at
    // its end, but the listing is expected to need nothing behind the recipient set.
    const B auth = seq({oid("1.2.840.113549.1.9.16.1.23"), B(ci->content.raw.begin(), ci->content.raw.end())});
    EXPECT_EQ(cms_enveloped_recipients(auth), std::vector<std::string>{a});

    // Hand-built: a named issuer and serial, a key identifier, an unreadable issuer between them.
    const B ias = seq({integer(hex("00")), seq({cn("Test CA"), integer(hex("01 02"))}), seq({oid("1.2.840.113549.1.1.1")}),
                       octets(hex("00"))});
    const B skid = seq({integer(hex("02")), tlv(0x80, hex("AB CD")), seq({oid("1.2.840.113549.1.1.1")}), octets(hex("00"))});
    // The issuer holds 31 01 30: a SET of length 1 whose single byte is a tag with no length after
    // it, so the name cannot be read.
    const B bad_issuer = seq({integer(hex("00")), seq({tlv(0x30, hex("31 01 30")), integer(hex("05"))})});
    const B kari = tlv(0xA1, seq({integer(hex("03"))}));
    // Wraps the recipient infos in an EnvelopedData. With originator set, a [0] element stands
    // between the version and the recipient set, and the reader has to step over it. No encrypted
    // content follows in either form.
    auto env = [](const B& infos, bool originator) {
        B body = integer(hex("02"));
        if (originator) body = cat({body, tlv(0xA0, hex("05 00"))});
        body = cat({body, tlv(0x31, infos)});
        return seq({oid("1.2.840.113549.1.7.3"), tlv(0xA0, tlv(0x30, body))});
    };
    // Two of the four entries are listed, in message order. The unreadable issuer and the key
    // agreement entry are left out without ending the walk, or the key identifier behind them
    // would be lost.
    EXPECT_EQ(cms_enveloped_recipients(env(cat({ias, bad_issuer, kari, skid}), true)),
              (std::vector<std::string>{"CN=Test CA \xC2\xB7 01:02", "AB:CD"}));
    EXPECT_EQ(cms_enveloped_recipients(env(kari, false)), std::vector<std::string>{});
    // The body ends after its version: still an envelope, with nobody to list.
    EXPECT_EQ(cms_enveloped_recipients(seq({oid("1.2.840.113549.1.7.3"), tlv(0xA0, seq({integer(hex("00"))}))})),
              std::vector<std::string>{});
    // An OCTET STRING stands where the version integer belongs, so this does not count as an
    // envelope.
    EXPECT_EQ(cms_enveloped_recipients(seq({oid("1.2.840.113549.1.7.3"), tlv(0xA0, seq({octets(hex("00"))}))})), std::nullopt);
    EXPECT_EQ(cms_enveloped_recipients(seq({oid("1.2.840.113549.1.7.3")})), std::nullopt);
}

TEST(CmsUnsignedContent, Kinds) {
    // econtent chooses between attached content and a bare content type. signer adds one
    // SignerInfo with filler for the key identifier and the signature, since the cases below
    // depend on whether a signer is present, not on its values.
    auto signed_data = [](std::optional<B> econtent, bool signer) {
        B encap = econtent ? seq({oid("1.2.840.113549.1.7.1"), tlv(0xA0, octets(*econtent))}) : seq({oid("1.2.840.113549.1.7.1")});
        B signers = signer ? seq({integer(hex("01")), tlv(0x80, hex("01")), seq({oid("2.16.840.1.101.3.4.2.1")}),
                                  seq({oid("1.2.840.113549.1.1.1")}), octets(hex("00"))})
                           : B{};
        return seq({oid("1.2.840.113549.1.7.2"),
                    tlv(0xA0, seq({integer(hex("01")), tlv(0x31, {}), encap, tlv(0x31, signers)}))});
    };
    // Without signers the wrapped bytes are handed out, stripped of their OCTET STRING header.
    EXPECT_EQ(std::get<B>(cms_unsigned_content(signed_data(hex("41 42"), false))), hex("41 42"));
    EXPECT_TRUE(std::holds_alternative<NoContent>(cms_unsigned_content(signed_data(std::nullopt, false))));
    // One signer makes the call not applicable even though content is attached.
    EXPECT_TRUE(std::holds_alternative<NotApplicable>(cms_unsigned_content(signed_data(hex("41"), true))));
    EXPECT_TRUE(std::holds_alternative<NotApplicable>(cms_unsigned_content(fx().bytes("sig_alice.der"))));
    EXPECT_TRUE(std::holds_alternative<NotApplicable>(cms_unsigned_content(fx().bytes("enc_issuer.der"))));
    // This type is CompressedData. It answers NoContent and not NotApplicable, although its body
    // holds just a version.
    EXPECT_TRUE(std::holds_alternative<NoContent>(
        cms_unsigned_content(seq({oid("1.2.840.113549.1.9.16.1.9"), tlv(0xA0, seq({integer(hex("00"))}))}))));
    const B no_content = seq({oid("1.2.840.113549.1.7.2")});
    EXPECT_TRUE(std::holds_alternative<NotApplicable>(cms_unsigned_content(no_content)));
    // The [0] content is required at the ContentInfo level, so a SignedData type alone never gets
    // as far as NoContent.
    EXPECT_FALSE(cms_parse_content_info(no_content));
    // A well-formed, empty SEQUENCE of indefinite length: the refusal comes from the absent
    // content type, not from the encoding.
    EXPECT_FALSE(cms_parse_content_info(hex("30 80 00 00")));
}

TEST(CmsKeyTransport, OpensslEnvelopes) {
    const B msg = fx().bytes("msg.txt");
    const B key = fx().bytes("alice.p8");
    for (const char* file : {"enc_issuer.der", "enc_keyid.der", "enc_3des.der", "enc_oaep.der", "enc_oaep256.der"}) {
        SCOPED_TRACE(file);
        const B der = fx().bytes(file);
        auto env = open_envelope(der);
        // Key transport has to be told the content key's length in advance, because that is the
        // size of the random key it answers when PKCS#1 v1.5 unwrapping goes wrong.
        auto len = cms_cbc_key_length(env.cipher);
        ASSERT_TRUE(len);
        auto cek = cms_key_transport_decrypt(key, env.recipient, *len);
        ASSERT_TRUE(std::holds_alternative<SecretBytes>(cek));
        auto plain = cms_cbc_decrypt(env.cipher, std::get<SecretBytes>(cek).bytes(), env.iv, env.ciphertext);
        ASSERT_TRUE(plain);
        EXPECT_EQ(to_b(*plain), msg);
    }

    // Another key: PKCS#1 v1.5 answers a fresh random key of the right length, OAEP fails.
    const B other = fx().bytes("plain.p8");
    const B der = fx().bytes("enc_issuer.der");
    auto env = open_envelope(der);
    auto k1 = cms_key_transport_decrypt(other, env.recipient, 32);
    // The same call twice must give two different keys, so the substitute can be neither a
    // constant nor something computed from the message. Two random 32-byte keys will not collide
    // by chance.
    auto k2 = cms_key_transport_decrypt(other, env.recipient, 32);
    ASSERT_TRUE(std::holds_alternative<SecretBytes>(k1));
    ASSERT_TRUE(std::holds_alternative<SecretBytes>(k2));
    EXPECT_EQ(std::get<SecretBytes>(k1).size(), 32u);
    EXPECT_NE(to_b(std::get<SecretBytes>(k1)), to_b(std::get<SecretBytes>(k2)));
    // A wrong key usually spoils the padding, but roughly once in 256 tries the last block happens
    // to end in valid padding and garbage comes out. Both outcomes are accepted; requiring nullopt
    // would make the test fail now and then.
    auto wrong = cms_cbc_decrypt(env.cipher, std::get<SecretBytes>(k1).bytes(), env.iv, env.ciphertext);
    EXPECT_TRUE(!wrong || to_b(*wrong) != msg);
    // The right key asked for a wrong length gets a random one too.
    auto k3 = cms_key_transport_decrypt(key, env.recipient, 16);
    // The size must be the 16 bytes asked for. A failure value here would make std::get throw and
    // fail the test.
    EXPECT_EQ(std::get<SecretBytes>(k3).size(), 16u);
    const B oaep_der = fx().bytes("enc_oaep.der");
    auto oaep = open_envelope(oaep_der);
    EXPECT_EQ(std::get<SmimeDecryptFailure>(cms_key_transport_decrypt(other, oaep.recipient, 32)), SmimeDecryptFailure::failed());
    // The RSA key that is too short and the EC key get the same detail about key size. Both are
    // refused with a failure value even on the v1.5 path, so the random key is for keys that could
    // be used at all.
    EXPECT_EQ(std::get<SmimeDecryptFailure>(cms_key_transport_decrypt(fx().bytes("rsa1024.p8"), env.recipient, 32)),
              SmimeDecryptFailure::unsupported("RSA (taille de clé)"));
    EXPECT_EQ(std::get<SmimeDecryptFailure>(cms_key_transport_decrypt(fx().bytes("p256.p8"), env.recipient, 32)),
              SmimeDecryptFailure::unsupported("RSA (taille de clé)"));
}

// OAEP encryption to alice's certificate with chosen parameters, and the KTRI naming them.
B oaep_encrypt(const B& cek, const EVP_MD* md, const B& label) {
    const B cert = fx().bytes("alice.der");
    auto pc = der_parse_certificate(cert);
    // d2i_PUBKEY advances the pointer it is given, so it gets a separate variable.
    const unsigned char* p = pc->spki_der.data();
    EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, static_cast<long>(pc->spki_der.size()));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(ctx, md);
    // Both digests are the same for each ciphertext made here. The mismatched case further down
    // differs in its stated parameters alone.
    EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md);
    // set0 hands the buffer to ctx, which later releases it with OPENSSL_free. It must therefore
    // be an OpenSSL allocation and not the vector's own memory. An empty label is OAEP's default
    // and needs no call.
    if (!label.empty()) EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, OPENSSL_memdup(label.data(), label.size()), static_cast<int>(label.size()));
    // Goes in as the buffer size and comes back as the number of bytes written; 512 has room for
    // RSA keys up to 4096 bits.
    std::size_t n = 512;
    B out(n);
    EVP_PKEY_encrypt(ctx, out.data(), &n, cek.data(), cek.size());
    out.resize(n);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pub);
    return out;
}

TEST(CmsKeyTransport, OaepParameters) {
    const B key = fx().bytes("alice.p8");
    const B cek(32, 0x5A);
    const B sha256 = seq({oid("2.16.840.1.101.3.4.2.1")});
    const B sha1 = seq({oid("1.3.14.3.2.26")});
    // MGF1 takes its hash as a parameter, so the SHA-256 identifier is nested inside this one.
    const B mgf256 = seq({oid("1.2.840.113549.1.1.8"), sha256});
    const B label = hex("6C 61 62 65 6C");
    auto alg = [](const B& params) { return seq({oid("1.2.840.113549.1.1.7"), params}); };
    // out is the expected key or the exact failure with its detail. That also fixes the order of
    // the checks: an unsupported parameter must be named before a decryption that would merely
    // answer failed().
    struct Case { const char* name; B algorithm; B encrypted; std::variant<B, SmimeDecryptFailure> out; };
    const B enc1 = oaep_encrypt(cek, EVP_sha1(), {});
    const B enc256 = oaep_encrypt(cek, EVP_sha256(), {});
    const B enc_label = oaep_encrypt(cek, EVP_sha256(), label);
    // [2] carries the label as an OCTET STRING. The "label missing" case uses the same ciphertext
    // without this element, so the label hash does not match and OAEP fails.
    const B psource = tlv(0xA2, seq({oid("1.2.840.113549.1.1.9"), octets(label)}));
    // [0] is the hash, [1] the mask function and [2] the label source. Each falls back to its
    // default by itself: SHA-1, MGF1 over SHA-1, and an empty label. SHA-256 in [0] alone
    // therefore means SHA-256 with MGF1 over SHA-1, a mix that is refused by name.
    const Case cases[] = {
        {"null parameters", alg(hex("05 00")), enc1, cek},
        {"no parameters", seq({oid("1.2.840.113549.1.1.7")}), enc1, cek},
        {"sha-256 both", alg(seq({tlv(0xA0, sha256), tlv(0xA1, mgf256)})), enc256, cek},
        {"sha-256 without mgf", alg(seq({tlv(0xA0, sha256)})), enc256,
         SmimeDecryptFailure::unsupported("RSA-OAEP Sha256, MGF1 Sha1")},
        {"md5", alg(seq({tlv(0xA0, seq({oid("1.2.840.113549.2.5")}))})), enc1,
         SmimeDecryptFailure::unsupported("RSA-OAEP 1.2.840.113549.2.5")},
        {"other mgf", alg(seq({tlv(0xA1, seq({oid("1.2.3.4"), sha1}))})), enc1, SmimeDecryptFailure::unsupported("RSA-OAEP MGF 1.2.3.4")},
        {"label", alg(seq({tlv(0xA0, sha256), tlv(0xA1, mgf256), psource})), enc_label, cek},
        {"label missing", alg(seq({tlv(0xA0, sha256), tlv(0xA1, mgf256)})), enc_label, SmimeDecryptFailure::failed()},
        {"other psource", alg(seq({tlv(0xA2, seq({oid("1.2.3"), octets(label)}))})), enc1,
         SmimeDecryptFailure::unsupported("RSA-OAEP pSource")},
        {"two algorithms in one", alg(seq({tlv(0xA0, cat({sha256, sha256}))})), enc1, SmimeDecryptFailure::malformed()},
        {"unknown key encryption", seq({oid("1.2.840.10045.2.1")}), enc1, SmimeDecryptFailure::unsupported("ECDH")},
        {"no oid", seq({integer(hex("01"))}), enc1, SmimeDecryptFailure::malformed()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyTransRecipient r{*der_read_element(c.algorithm, 0), c.encrypted, std::nullopt, {}};
        auto out = cms_key_transport_decrypt(key, r, 32);
        if (std::holds_alternative<B>(c.out)) {
            // The streamed detail is evaluated only after the assertion has failed, so std::get
            // does not throw on a good result.
            ASSERT_TRUE(std::holds_alternative<SecretBytes>(out)) << std::get<SmimeDecryptFailure>(out).detail.value_or("");
            EXPECT_EQ(to_b(std::get<SecretBytes>(out)), std::get<B>(c.out));
        } else {
            ASSERT_TRUE(std::holds_alternative<SmimeDecryptFailure>(out));
            EXPECT_EQ(std::get<SmimeDecryptFailure>(out), std::get<SmimeDecryptFailure>(c.out));
        }
    }
}

// Encrypts with padding switched off, so the last block is exactly what the caller wrote and can
// end in wrong padding. plain must be a whole number of blocks, because EVP_EncryptFinal_ex
// refuses a partial one.
B raw_encrypt(const EVP_CIPHER* cipher, const B& key, const B& iv, const B& plain) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    B out(plain.size() + 32);
    int n = 0, m = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

TEST(CmsContentCiphers, CbcAndGcm) {
    const std::string aes128 = "2.16.840.1.101.3.4.1.2";
    const B k16(16, 1), iv16(16, 2);
    // The last byte is the padding count. 1 leaves 15 bytes of content; 0 and 0x11, which is 17,
    // lie outside the valid range of 1 to 16.
    B block(16, 3);
    block.back() = 0x01;
    const B good = raw_encrypt(EVP_aes_128_cbc(), k16, iv16, block);
    block.back() = 0x00;
    const B zero_pad = raw_encrypt(EVP_aes_128_cbc(), k16, iv16, block);
    block.back() = 0x11;
    const B big_pad = raw_encrypt(EVP_aes_128_cbc(), k16, iv16, block);
    // The count is 2 but the last two bytes are 01 02, where PKCS#7 wants 02 02. A check of the
    // last byte alone would let this through.
    B mixed(16, 3);
    mixed[14] = 0x01;
    mixed[15] = 0x02;
    const B uneven = raw_encrypt(EVP_aes_128_cbc(), k16, iv16, mixed);
    EXPECT_EQ(cms_cbc_decrypt(aes128, k16, iv16, good)->size(), 15u);
    EXPECT_FALSE(cms_cbc_decrypt(aes128, k16, iv16, zero_pad));
    EXPECT_FALSE(cms_cbc_decrypt(aes128, k16, iv16, big_pad));
    EXPECT_FALSE(cms_cbc_decrypt(aes128, k16, iv16, uneven));
    // 17 bytes are not a whole number of 16-byte blocks.
    B seventeen = good;
    seventeen.push_back(0);
    EXPECT_FALSE(cms_cbc_decrypt(aes128, k16, iv16, seventeen));
    EXPECT_FALSE(cms_cbc_decrypt(aes128, k16, B(8, 2), good));
    EXPECT_FALSE(cms_cbc_decrypt(aes128, B(24, 1), iv16, good));
    // Empty input has no block that could hold padding, so it is refused and does not decrypt to
    // an empty message.
    EXPECT_FALSE(cms_cbc_decrypt(aes128, k16, iv16, {}));
    // Triple DES has 8-byte blocks, so a 16-byte IV is refused although the key length of 24 fits.
    // The next identifier is not supported at all, as its nullopt length below shows.
    EXPECT_FALSE(cms_cbc_decrypt("1.2.840.113549.3.7", B(24, 1), B(16, 2), B(16, 0)));
    EXPECT_FALSE(cms_cbc_decrypt("1.2.840.113549.3.2", B(16, 1), B(8, 2), B(16, 0)));
    struct Len { const char* oid; std::optional<std::size_t> len; };
    for (Len l : {Len{"1.2.840.113549.3.7", 24}, Len{"2.16.840.1.101.3.4.1.2", 16}, Len{"2.16.840.1.101.3.4.1.22", 24},
                  Len{"2.16.840.1.101.3.4.1.42", 32}, Len{"1.2.840.113549.3.2", std::nullopt}})
        EXPECT_EQ(cms_cbc_key_length(l.oid), l.len) << l.oid;

    // GCM parameters.
    auto params = [](const B& der) { return cms_gcm_parameters(*der_read_element(der, 0)); };
    auto p12 = params(seq({octets(B(12, 9))}));
    ASSERT_TRUE(std::holds_alternative<GcmParameters>(p12));
    // A tag length that is left out means 12; hex 10 in the next case reads as 16.
    EXPECT_EQ(std::get<GcmParameters>(p12).tag_length, 12u);
    EXPECT_EQ(std::get<GcmParameters>(params(seq({octets(B(12, 9)), integer(hex("10"))}))).tag_length, 16u);
    // An INTEGER without content reads as 0. Parsing does not judge whether a length can be used;
    // cms_gcm_decrypt does, and refuses 8 below.
    EXPECT_EQ(std::get<GcmParameters>(params(seq({octets(B(12, 9)), integer({})}))).tag_length, 0u);
    // The value is 16 again, but an integer of three bytes is refused.
    EXPECT_EQ(std::get<SmimeDecryptFailure>(params(seq({octets(B(12, 9)), integer(hex("00 00 10"))}))),
              SmimeDecryptFailure::malformed());
    // A bare OCTET STRING, the form in which CBC gives its IV, is not accepted for GCM.
    EXPECT_EQ(std::get<SmimeDecryptFailure>(params(octets(B(12, 9)))), SmimeDecryptFailure::malformed());

    // GCM round trip against openssl's encryption.
    const B key(32, 7), nonce(12, 8), aad = hex("AA BB"), plain = hex("48 65 6C 6C 6F");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
    int n = 0;
    // With a null output pointer EVP takes the input as additional data, which has to go in before
    // the plaintext.
    EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), 2);
    B ct(plain.size());
    EVP_EncryptUpdate(ctx, ct.data(), &n, plain.data(), static_cast<int>(plain.size()));
    // The final call adds no ciphertext in GCM, but it completes the tag that is read next.
    EVP_EncryptFinal_ex(ctx, ct.data() + n, &n);
    B tag(16);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    EVP_CIPHER_CTX_free(ctx);
    auto out = cms_gcm_decrypt(key, nonce, 16, ct, tag, aad);
    ASSERT_TRUE(std::holds_alternative<SecretBytes>(out));
    EXPECT_EQ(to_b(std::get<SecretBytes>(out)), plain);
    B bad_tag = tag;
    bad_tag[0] ^= 1;
    EXPECT_EQ(std::get<SmimeDecryptFailure>(cms_gcm_decrypt(key, nonce, 16, ct, bad_tag, aad)), SmimeDecryptFailure::failed());
    // The detail names both lengths whichever one is at fault, here 12 and 8, in the next case 16
    // and 12.
    EXPECT_EQ(std::get<SmimeDecryptFailure>(cms_gcm_decrypt(key, nonce, 8, ct, B(8, 0), aad)),
              SmimeDecryptFailure::unsupported("AES-GCM (nonce 12 octets, étiquette 8)"));
    EXPECT_EQ(std::get<SmimeDecryptFailure>(cms_gcm_decrypt(key, B(16, 0), 12, ct, B(12, 0), aad)),
              SmimeDecryptFailure::unsupported("AES-GCM (nonce 16 octets, étiquette 12)"));
    // No AES key is 20 bytes long, so this is malformed input and not an unsupported variant.
    EXPECT_EQ(std::get<SmimeDecryptFailure>(cms_gcm_decrypt(B(20, 0), nonce, 16, ct, tag, aad)), SmimeDecryptFailure::malformed());

    EXPECT_EQ(cms_algorithm_display_name("1.3.14.3.2.7"), "DES-CBC");
    EXPECT_EQ(cms_algorithm_display_name("2.16.840.1.101.3.4.1.26"), "AES-GCM");
    EXPECT_EQ(cms_algorithm_display_name("1.2.840.113549.1.9.16.3.18"), "ChaCha20-Poly1305");
    // An identifier without a known name is shown as its dotted text, so a failure detail still
    // says something.
    EXPECT_EQ(cms_algorithm_display_name("1.2.3"), "1.2.3");

    // Encrypted content: primitive, constructed, and refused forms.
    EXPECT_EQ(der_implicit_octets(*der_read_element(hex("80 02 41 42"), 0)), hex("41 42"));
    // Nested pieces: 04 01 41, then an indefinite 24 80 around 04 01 42. The two end markers close
    // both levels and the pieces join to 41 42.
    EXPECT_EQ(der_implicit_octets(*der_read_element(hex("A0 80 04 01 41 24 80 04 01 42 00 00 00 00"), 0)), hex("41 42"));
    // An INTEGER is not a string piece, and in the next case a universal 04 tag is not the
    // implicit [0] form.
    EXPECT_FALSE(der_implicit_octets(*der_read_element(hex("A0 03 02 01 00"), 0)));
    EXPECT_FALSE(der_implicit_octets(*der_read_element(hex("04 01 41"), 0)));
}

}  // namespace
}  // namespace velta::mail

// Importing identities from openssl-made and hand-built PKCS#12 files.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pkcs12.h>

#include <cstring>

#include "core/ui_language.h"
#include "hand_der.h"
#include "mail/security/pkcs12/pkcs12_decrypt.h"
#include "mail/security/pkcs12/pkcs12_import.h"
#include "mail/security/pkcs12/pkcs12_kdf.h"
#include "support/openssl_fixtures.h"

namespace velta::mail {
namespace {

using namespace hand;
using corvane_test::OpensslFixtures;
using K = Pkcs12Error::Kind;

const OpensslFixtures& fx() { return OpensslFixtures::get(); }

// Copies the key out of its holder into a plain B, so that it can be compared with the fixture
// file.
B key_bytes(const Pkcs12Identity& id) { return B(id.private_key.bytes().begin(), id.private_key.bytes().end()); }

TEST(Pkcs12Import, OpensslFiles) {
    // cert is read only when error is empty, so a null cert must go with an error: building a
    // std::string from null is undefined.
    struct Case { const char* file; std::string password; std::optional<Pkcs12Error> error; const char* cert; };
    const Case cases[] = {
        {"default", "secret", std::nullopt, "alice"},
        {"legacy", "secret", std::nullopt, "alice"},
        {"nomac", "secret", std::nullopt, "alice"},
        {"mac512", "secret", std::nullopt, "alice"},
        {"iter", "secret", std::nullopt, "alice"},
        {"chosen", "secret", std::nullopt, "alice"},
        {"empty_pass", "", std::nullopt, "alice"},
        {"default", "wrong", Pkcs12Error::wrong_password(), nullptr},
        {"legacy", "wrong", Pkcs12Error::wrong_password(), nullptr},
        {"nomac", "wrong", Pkcs12Error::wrong_password(), nullptr},
        {"empty_pass", "x", Pkcs12Error::wrong_password(), nullptr},
        {"ec", "secret", Pkcs12Error::rsa_only("ECDSA/ECDH"), nullptr},
        {"ed", "secret", Pkcs12Error::rsa_only("Ed25519/X25519"), nullptr},
        {"small", "secret", Pkcs12Error::rsa_only("RSA 1024 bits"), nullptr},
        {"certs_only", "secret", Pkcs12Error::no_key_with_certificate(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.password);
        // The import returns either an identity or an error, and the row's error field decides
        // which one is expected.
        auto r = pkcs12_import(fx().bytes(std::string(c.file) + ".p12"), c.password);
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<Pkcs12Error>(r));
            EXPECT_EQ(std::get<Pkcs12Error>(r), *c.error);
            continue;
        }
        // The streamed text is evaluated only when the assertion fails, and then the variant does
        // hold an error, so std::get cannot throw here.
        ASSERT_TRUE(std::holds_alternative<Pkcs12Identity>(r)) << static_cast<int>(std::get<Pkcs12Error>(r).kind) << " "
                                                               << std::get<Pkcs12Error>(r).detail;
        const auto& id = std::get<Pkcs12Identity>(r);
        EXPECT_EQ(id.certificate, fx().bytes(std::string(c.cert) + ".der"));  // not the intermediate
        EXPECT_EQ(key_bytes(id), fx().bytes(std::string(c.cert) + ".p8"));
    }
    // These octets announce a two-octet value but hold one, so they are not a complete DER
    // element.
    EXPECT_EQ(std::get<Pkcs12Error>(pkcs12_import(B{1, 2, 3}, "x")), Pkcs12Error::unreadable());
    auto cut = fx().bytes("default.p12");
    // The outer DER length now runs past the data. That must be reported as unreadable even though
    // the password is right.
    cut.resize(cut.size() / 2);
    EXPECT_EQ(std::get<Pkcs12Error>(pkcs12_import(cut, "secret")), Pkcs12Error::unreadable());
}

TEST(Pkcs12Import, MessagesInEveryLanguage) {
    struct Case { Pkcs12Error error; const char* fr; const char* en; const char* de; };
    const Case cases[] = {
        {Pkcs12Error::wrong_password(), "Mot de passe incorrect pour ce fichier .p12.", "Wrong password for this .p12 file.",
         "Falsches Passwort für diese .p12-Datei."},
        {Pkcs12Error::rsa_only("ECDSA/ECDH"),
         "Seules les clés RSA sont prises en charge pour le déchiffrement S/MIME (clé ECDSA/ECDH).",
         "Only RSA keys are supported for S/MIME decryption (ECDSA/ECDH key).",
         "Für die S/MIME-Entschlüsselung werden nur RSA-Schlüssel unterstützt (ECDSA/ECDH-Schlüssel)."},
        {Pkcs12Error::iterations(0), "Ce fichier .p12 est protégé par un algorithme non pris en charge (0 itérations).",
         "This .p12 file is protected with an unsupported algorithm (0 itérations).",
         "Diese .p12-Datei ist mit einem nicht unterstützten Algorithmus geschützt (0 itérations)."},
        {Pkcs12Error::no_key_with_certificate(), "Ce fichier ne contient pas de clé privée avec son certificat.",
         "This file does not contain a private key with its certificate.",
         "Diese Datei enthält keinen privaten Schlüssel mit Zertifikat."},
        {Pkcs12Error::unreadable(), "Fichier .p12 illisible.", "Unreadable .p12 file.", "Unlesbare .p12-Datei."},
    };
    // The language is shared by the whole process, so it is put back after the loop. The checks
    // inside are EXPECT, not ASSERT, because an early return would leave the last language set for
    // later tests.
    const UiLanguage before = ui_language();
    for (const Case& c : cases) {
        // The same error object is shown three times: its text is chosen when it is displayed, not
        // when it is made.
        set_ui_language(UiLanguage::French);
        EXPECT_EQ(pkcs12_error_display(c.error), c.fr);
        set_ui_language(UiLanguage::English);
        EXPECT_EQ(pkcs12_error_display(c.error), c.en);
        set_ui_language(UiLanguage::German);
        EXPECT_EQ(pkcs12_error_display(c.error), c.de);
    }
    set_ui_language(before);
}

TEST(Pkcs12Kdf, MatchesOpenssl) {
    const B salt = hex("0A 58 CF 64 53 0D 82 3F");
    for (HashId h : {HashId::Sha1, HashId::Sha256, HashId::Sha384, HashId::Sha512}) {
        const EVP_MD* md = h == HashId::Sha1 ? EVP_sha1() : h == HashId::Sha256 ? EVP_sha256()
                           : h == HashId::Sha384 ? EVP_sha384() : EVP_sha512();
        // In PKCS#12 the id selects what is derived from the same password and salt: 1 a key, 2 an
        // IV, 3 a MAC key.
        for (std::uint8_t id : {1, 2, 3}) {
            for (std::uint64_t iter : {1u, 2u, 1000u}) {
                // 5 octets fit in any of the digests, 24 need a second SHA-1 block (20 octets
                // each), and 100 need more than one block of every hash, which exercises the step
                // that updates the input between blocks.
                for (std::size_t n : {5u, 24u, 100u}) {
                    // The long password has 62 characters, so 126 octets in BMP form with the
                    // terminator. That is more than one 64-octet input block of SHA-1 and SHA-256,
                    // but just under the 128 of SHA-384 and SHA-512.
                    for (const char* pw : {"", "smeg", "p\xC3\xA4ss-w\xC3\xB6rd-longer-than-one-block-of-sixty-four-bytes-for-sure!!"}) {
                        // OpenSSL gets the UTF-8 text and converts it itself, so the comparison
                        // covers this conversion as well as the derivation.
                        const SecretBytes bmp = pkcs12_bmp_password(pw);
                        auto ours = pkcs12_kdf(h, bmp.bytes(), salt, id, iter, n);
                        B theirs(n);
                        ASSERT_EQ(PKCS12_key_gen_utf8(pw, static_cast<int>(std::strlen(pw)), const_cast<unsigned char*>(salt.data()),
                                                      static_cast<int>(salt.size()), id, static_cast<int>(iter),
                                                      static_cast<int>(n), theirs.data(), md),
                                  1);
                        EXPECT_EQ(B(ours.bytes().begin(), ours.bytes().end()), theirs)
                            << static_cast<int>(h) << " " << int(id) << " " << iter << " " << n << " " << pw;
                    }
                }
            }
        }
    }
    // The BMP form: UTF-16 big-endian with surrogates, and the terminator.
    auto bmp = pkcs12_bmp_password("a\xF0\x9F\x98\x80");
    // U+1F600 less 0x10000 is 0xF600. Its top ten bits give D83D and its low ten DE00; the last
    // two zero octets are the terminator.
    EXPECT_EQ(B(bmp.bytes().begin(), bmp.bytes().end()), hex("00 61 D8 3D DE 00 00 00"));
    // An empty password is still two octets long in this form, which differs from a password of no
    // octets at all. The hand-built MAC below relies on that difference.
    EXPECT_EQ(pkcs12_bmp_password("").size(), 2u);
}

TEST(Pkcs12Import, Iterations) {
    struct Case { B el; std::variant<std::uint32_t, Pkcs12Error> out; };
    // The count is accepted up to 10000000 (0x989680), and one more is refused with its value in
    // the error. Zero and an INTEGER without content both count as 0 iterations. Nine octets
    // holding 2^64 do not fit 64 bits and are unreadable, as is a tag other than INTEGER.
    const Case cases[] = {
        {hex("02 02 27 10"), 10000u},
        {hex("02 09 01 00 00 00 00 00 00 00 00"), Pkcs12Error::unreadable()},
        {hex("02 01 00"), Pkcs12Error::iterations(0)},
        {hex("02 00"), Pkcs12Error::iterations(0)},
        {hex("02 04 00 98 96 81"), Pkcs12Error::iterations(10000001)},
        {hex("02 04 00 98 96 80"), 10000000u},
        {hex("02 01 FF"), 255u},  // read unsigned
        {hex("04 01 01"), Pkcs12Error::unreadable()},
    };
    // The element is dereferenced unchecked, so each row must be a complete DER element, even
    // those whose value is refused.
    for (const Case& c : cases) EXPECT_EQ(pkcs12_iterations(*der_read_element(c.el, 0)), c.out);
}

// A PFX around bags that are written by hand, with an optional MacData.
B pfx(const B& auth_safe_octets, const B& mac_data = {}, std::string_view content_type = "1.2.840.113549.1.7.1") {
    // Version 3 comes first, then the content type with its octets in an explicit [0]. A MAC
    // covers auth_safe_octets alone, without the OCTET STRING header added here.
    B content = cat({integer(hex("03")), seq({oid(content_type), tlv(0xA0, octets(auth_safe_octets))})});
    if (!mac_data.empty()) content = cat({content, mac_data});
    return tlv(0x30, content);
}
// Builds an AuthenticatedSafe with a single unencrypted data entry that holds all bags. Without
// bags the inner SEQUENCE is empty but still present, so the file stays well formed.
B plain_safe(std::initializer_list<B> bags) {
    B all;
    for (const auto& b : bags) all = cat({all, b});
    return seq({seq({oid("1.2.840.113549.1.7.1"), tlv(0xA0, octets(tlv(0x30, all)))})});
}
// Neither bag helper writes attributes, so there is no local key ID or friendly name, and a key
// can be paired with its certificate only by their contents.
B key_bag(const B& pkcs8) { return seq({oid("1.2.840.113549.1.12.10.1.1"), tlv(0xA0, pkcs8)}); }
// A certificate is wrapped twice: the bag's own [0] holds a second type and [0], and the DER
// stands in an OCTET STRING inside that.
B cert_bag(const B& der) {
    return seq({oid("1.2.840.113549.1.12.10.1.3"), tlv(0xA0, seq({oid("1.2.840.113549.1.9.22.1"), tlv(0xA0, octets(der))}))});
}
// The digest algorithm and MAC value come first, then the salt, then the iteration count. The
// count is left out for nullopt, and the standard then takes it as 1.
B mac_data(std::string_view digest_oid, const B& mac, const B& salt, std::optional<B> iterations) {
    B c = cat({seq({seq({oid(digest_oid), hex("05 00")}), octets(mac)}), octets(salt)});
    if (iterations) c = cat({c, integer(*iterations)});
    return tlv(0x30, c);
}

TEST(Pkcs12Import, HandBuiltFiles) {
    const B alice = fx().bytes("alice.der"), alice_key = fx().bytes("alice.p8");
    const B p256 = fx().bytes("p256.der"), p256_key = fx().bytes("p256.p8");
    const B ed = fx().bytes("ed25519.der"), ed_key = fx().bytes("ed25519.p8");
    const B plain = fx().bytes("plain.der");
    const B salt = hex("01 02 03 04 05 06 07 08");

    // A MAC over the empty password byte string (no terminator), made with openssl's own derivation.
    const B safe = plain_safe({key_bag(alice_key), cert_bag(alice)});
    B mac_key(20);
    unsigned char none = 0;
    // The length 0 means no password octets are read; none only supplies a valid pointer. Id 3
    // asks for a MAC key, with one iteration and 20 octets, the size of a SHA-1 digest.
    ASSERT_EQ(PKCS12_key_gen_uni(&none, 0, const_cast<unsigned char*>(salt.data()), 8, 3, 1, 20, mac_key.data(), EVP_sha1()), 1);
    B mac(20);
    unsigned int mac_len = 0;
    // safe is exactly what pfx() places in the OCTET STRING. Any change to its bags changes this
    // MAC, so both must come from the same variable.
    HMAC(EVP_sha1(), mac_key.data(), 20, safe.data(), safe.size(), mac.data(), &mac_len);

    // cert is compared only for rows without an error; the others leave it empty.
    struct Case { const char* name; B file; std::string password; std::optional<Pkcs12Error> error; B cert; };
    // With neither MAC nor encryption, no password can be wrong. An unsupported key is passed over
    // if an RSA key follows, and if none does, the first key's error is reported. The MAC rows
    // cover the password of no octets, a missing count, and a 19-octet prefix of the right MAC,
    // which must not match. In the last row the MAC element claims five octets and has one.
    const Case cases[] = {
        {"unencrypted bags", pfx(safe), "anything", std::nullopt, alice},
        {"ec then rsa", pfx(plain_safe({key_bag(p256_key), key_bag(alice_key), cert_bag(p256), cert_bag(plain), cert_bag(alice)})),
         "", std::nullopt, alice},
        {"ec then ed25519", pfx(plain_safe({key_bag(p256_key), key_bag(ed_key), cert_bag(p256), cert_bag(ed)})), "",
         Pkcs12Error::rsa_only("ECDSA/ECDH"), {}},
        {"key without its certificate", pfx(plain_safe({key_bag(alice_key), cert_bag(plain)})), "",
         Pkcs12Error::no_key_with_certificate(), {}},
        {"no bags", pfx(plain_safe({})), "", Pkcs12Error::no_key_with_certificate(), {}},
        {"two matching certificates", pfx(plain_safe({cert_bag(alice), key_bag(alice_key), cert_bag(alice)})), "",
         std::nullopt, alice},
        {"empty password, second candidate", pfx(safe, mac_data("1.3.14.3.2.26", mac, salt, hex("01"))), "", std::nullopt, alice},
        {"mac without iterations", pfx(safe, mac_data("1.3.14.3.2.26", mac, salt, std::nullopt)), "", std::nullopt, alice},
        {"mac wrong", pfx(safe, mac_data("1.3.14.3.2.26", B(20, 0), salt, hex("01"))), "", Pkcs12Error::wrong_password(), {}},
        {"mac short", pfx(safe, mac_data("1.3.14.3.2.26", B(mac.begin(), mac.begin() + 19), salt, hex("01"))), "",
         Pkcs12Error::wrong_password(), {}},
        {"mac iterations 0", pfx(safe, mac_data("1.3.14.3.2.26", mac, salt, hex("00"))), "", Pkcs12Error::iterations(0), {}},
        {"pbmac1", pfx(safe, mac_data("1.2.840.113549.1.5.14", mac, salt, hex("01"))), "", Pkcs12Error::unsupported("PBMAC1"), {}},
        {"md5 mac", pfx(safe, mac_data("1.2.840.113549.2.5", mac, salt, hex("01"))), "",
         Pkcs12Error::unsupported("1.2.840.113549.2.5"), {}},
        {"signed authSafe", pfx(safe, {}, "1.2.840.113549.1.7.2"), "", Pkcs12Error::unsupported("authSafe"), {}},
        {"unreadable mac", tlv(0x30, cat({integer(hex("03")), seq({oid("1.2.840.113549.1.7.1"), tlv(0xA0, octets(safe))}),
                                          hex("30 05 01")})),
         "", Pkcs12Error::unreadable(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = pkcs12_import(c.file, c.password);
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<Pkcs12Error>(r));
            EXPECT_EQ(std::get<Pkcs12Error>(r), *c.error);
        } else {
            ASSERT_TRUE(std::holds_alternative<Pkcs12Identity>(r)) << std::get<Pkcs12Error>(r).detail;
            EXPECT_EQ(std::get<Pkcs12Identity>(r).certificate, c.cert);
        }
    }

    // PBES2 with a keyLength INTEGER before the PRF, checked against openssl's own encryption.
    const B plaintext = safe;
    const B iv(16, 0x11);
    B key(32);
    // The password goes in as its two raw octets here, not in BMP form. Salt, 2048 iterations,
    // SHA-256 and 32 key octets must agree with the hand-written parameters in pbes2 below.
    PKCS5_PBKDF2_HMAC("pw", 2, salt.data(), 8, 2048, EVP_sha256(), 32, key.data());
    // CBC padding adds 1 to 16 octets, so 32 spare ones are enough.
    B ct(plaintext.size() + 32);
    int n = 0, m = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(ctx, ct.data(), &n, plaintext.data(), static_cast<int>(plaintext.size()));
    // The final call writes the padded last block after the n octets already there; n + m is the
    // true length that ct is then cut to.
    EVP_EncryptFinal_ex(ctx, ct.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    ct.resize(static_cast<std::size_t>(n + m));
    // The scheme OID is followed by a SEQUENCE of the derivation and the cipher. 08 00 is 2048 and
    // 20 is 32, the key length. There is no outer SEQUENCE because pkcs12_decrypt takes the
    // contents of the algorithm identifier.
    const B pbes2 = cat({oid("1.2.840.113549.1.5.13"),
                         seq({seq({oid("1.2.840.113549.1.5.12"),
                                   seq({octets(salt), integer(hex("08 00")), integer(hex("20")),
                                        seq({oid("1.2.840.113549.2.9"), hex("05 00")})})}),
                              seq({oid("2.16.840.1.101.3.4.1.42"), octets(iv)})})});
    auto plain_out = pkcs12_decrypt(pbes2, ct, "pw");
    ASSERT_TRUE(std::holds_alternative<SecretBytes>(plain_out));
    // The result has to equal the plaintext in length too, so the padding must be gone.
    EXPECT_EQ(B(std::get<SecretBytes>(plain_out).bytes().begin(), std::get<SecretBytes>(plain_out).bytes().end()), plaintext);
    // CBC carries no authentication tag, so a wrong password can show only in what the decryption
    // yields.
    EXPECT_EQ(std::get<Pkcs12Error>(pkcs12_decrypt(pbes2, ct, "px")).kind, K::WrongPassword);
    // ct was not made with this scheme. The error names the scheme's OID, so the refusal depends
    // on the algorithm and not on a failed decryption.
    const B rc4 = cat({oid("1.2.840.113549.1.12.1.1"), seq({octets(salt), integer(hex("01"))})});
    EXPECT_EQ(std::get<Pkcs12Error>(pkcs12_decrypt(rc4, ct, "pw")), Pkcs12Error::unsupported("1.2.840.113549.1.12.1.1"));
    // The derivation's parameters are an empty SEQUENCE, yet the expected error is its OID: the
    // function has to be refused before its parameters are read.
    const B scrypt = cat({oid("1.2.840.113549.1.5.13"), seq({seq({oid("1.3.6.1.4.1.11591.4.11"), seq({})}),
                                                             seq({oid("2.16.840.1.101.3.4.1.42"), octets(iv)})})});
    EXPECT_EQ(std::get<Pkcs12Error>(pkcs12_decrypt(scrypt, ct, "pw")), Pkcs12Error::unsupported("1.3.6.1.4.1.11591.4.11"));
    // These PBKDF2 parameters hold only salt and count, without the optional key length and PRF,
    // and the cipher takes a SEQUENCE instead of a bare IV. The expected error is unreadable, not
    // unsupported as for the two schemes above.
    const B rc2_scheme = cat({oid("1.2.840.113549.1.5.13"),
                              seq({seq({oid("1.2.840.113549.1.5.12"), seq({octets(salt), integer(hex("01"))})}),
                                   seq({oid("1.2.840.113549.3.2"), seq({integer(hex("3A")), octets(B(8, 0))})})})});
    EXPECT_EQ(std::get<Pkcs12Error>(pkcs12_decrypt(rc2_scheme, ct, "pw")), Pkcs12Error::unreadable());
}

}  // namespace
}  // namespace velta::mail

// Signed and encrypted OpenPGP mail with the real gpg in throwaway homes:
// the detail's verdict on a PGP/MIME signature, and decryption of PGP/MIME
// and inline messages with its failures (missing key, tampered, unprotected).
#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "mail/detail/decrypt.h"
#include "mail/detail/message_detail.h"
#include "mail/detail/security_analysis.h"
#include "mail/security/mime/mime_parts.h"
#include "support/gpg_homes.h"
#include "support/manual_clock.h"
#include "mail/security/cms/unsigned_content.h"

namespace velta::mail {
namespace {

using corvane_test::GpgHomes;

// The real gpg runs, verifying in a given home instead of the user's own.
struct HomeBackend final : SecurityBackend {
    // The one point where this backend departs from the real one is detached verification, which
    // runs in this home. The other overrides only forward their arguments.
    std::string home;
    explicit HomeBackend(std::string h) : home(std::move(h)) {}
    std::shared_ptr<const SecurityBackend> real = real_security_backend();
    SmimeVerification smime_verify_signed(ByteView d, const std::optional<std::string>& s, std::int64_t now) const override {
        return real->smime_verify_signed(d, s, now);
    }
    std::optional<std::vector<std::string>> cms_enveloped_recipients(ByteView d) const override {
        return real->cms_enveloped_recipients(d);
    }
    UnsignedContent cms_unsigned_content(ByteView d) const override { return real->cms_unsigned_content(d); }
    Result<GpgReport> gpg_verify_detached(std::span<const std::uint8_t> data, std::span<const std::uint8_t> sig) const override {
        // The qualified name is needed: unqualified, the lookup would stop at this member
        // function, which takes no home, and the call would not compile.
        return mail::gpg_verify_detached(home, data, sig);
    }
    Result<GpgDecrypted> gpg_decrypt(const GpgHome& h, std::span<const std::uint8_t> data) const override {
        // The home comes from the caller and not from the member above, which lets a test decrypt
        // with h.side or h.empty while signatures are verified in the main home.
        return real->gpg_decrypt(h, data);
    }
    std::optional<SignatureCheck> map_openpgp_result(const GpgReport& r, const std::optional<std::string>& s) const override {
        return real->map_openpgp_result(r, s);
    }
};

struct Env {
    // env keeps a pointer to this clock, so the clock is declared first, and a copied Env would
    // still point at the clock of the original.
    velta::test::ManualClock clock;
    DetailEnv env = DetailEnv{std::make_shared<HomeBackend>(GpgHomes::get().main), &clock};
};

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// extra replaces the default, so a caller that wants armour next to another option has to repeat
// --armor, and an empty extra gives binary output. Without compression a changed byte alters the
// text itself instead of breaking the decompression first. The trust model keeps gpg from refusing
// carol's key for lack of trust.
std::string encrypt_for_carol(const std::string& plaintext, const std::string& extra = "--armor") {
    auto& h = GpgHomes::get();
    const auto out = h.gpg_bytes(h.side, extra + " --compress-algo none --trust-model always -r " + h.keys.carol +
                                             " --encrypt",
                                 bytes(plaintext));
    return std::string(out.begin(), out.end());
}

TEST(GpgMail, PgpMimeSignatureInTheDetail) {
    auto& h = GpgHomes::get();
    const std::string part = "Content-Type: text/plain; charset=utf-8\r\n\r\nSigned text\r\n";
    // The signature covers the exact bytes of part, with its headers and CRLF line ends, so the
    // same string must go into the message unchanged. The line break added after it belongs to the
    // boundary and is not signed.
    const std::string sig = h.sign_detached(h.main, h.keys.alice, part);
    const std::string raw = "From: Alice <alice@example.org>\r\nSubject: signed\r\n"
                            "Content-Type: multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"; "
                            "boundary=\"s\"\r\n\r\n--s\r\n" + part + "\r\n--s\r\nContent-Type: application/pgp-signature\r\n\r\n" +
                            sig + "\r\n--s--\r\n";
    Env e;
    auto d = message_detail_from_raw(e.env, 1, "INBOX", raw, false, false);
    ASSERT_TRUE(d.ok()) << d.error().text();
    ASSERT_TRUE(d->security && d->security->signature);
    EXPECT_EQ(d->security->signature->scheme, Scheme::Openpgp);
    EXPECT_EQ(d->security->signature->status, SigStatus::Verified);
    EXPECT_FALSE(d->security->signature->partial);

    std::string forged = raw;
    // Replaces the six letters of Signed with the six of Forged, so the structure and length stay
    // the same and only the signature check can fail.
    forged.replace(forged.find("Signed text"), 6, "Forged");
    auto f = message_detail_from_raw(e.env, 1, "INBOX", forged, false, false);
    // A bad signature is a verdict within the detail, not an error: the message still opens.
    ASSERT_TRUE(f.ok() && f->security && f->security->signature);
    EXPECT_EQ(f->security->signature->reason, Reason::BadSignature);
}

TEST(GpgMail, DecryptsPgpMimeAndInlineMessages) {
    set_ui_language(UiLanguage::English);
    auto& h = GpgHomes::get();
    Env e;
    const std::string armoured = encrypt_for_carol("Content-Type: text/plain; charset=utf-8\r\n\r\nSecret words\r\n");
    const std::string raw = "From: Carol <carol@example.org>\r\nSubject: secret\r\n"
                            "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=e\r\n\r\n"
                            "--e\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n"
                            "--e\r\nContent-Type: application/octet-stream; name=encrypted.asc\r\n\r\n" + armoured +
                            "\r\n--e--\r\n";
    auto d = message_detail_from_raw(e.env, 1, "INBOX", raw, false, false);
    ASSERT_TRUE(d.ok()) << d.error().text();
    ASSERT_TRUE(d->security && d->security->encryption);
    EXPECT_EQ(d->security->encryption->scheme, Scheme::Openpgp);
    EXPECT_EQ(d->security->encryption->recipients.size(), 1u);  // carol's encryption subkey
    EXPECT_FALSE(d->body_text && d->body_text->find("Secret words") != std::string::npos);  // nothing decrypted yet

    // find gives the start of the blank line that ends the outer headers, and adding 4 steps over
    // its CRLF CRLF, so that only the body is split. The first part is the version part and the
    // second holds the ciphertext.
    const auto parts = split_multipart_parts(
        ByteView(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()).subspan(raw.find("\r\n\r\n") + 4), "e");
    // The count has to be checked before parts[1] is read.
    ASSERT_EQ(parts.size(), 2u);
    auto payload = pgp_mime_payload(parts[1]);
    ASSERT_TRUE(payload);
    // The payload is decrypted in the side home, and false has the plaintext parsed as MIME, which
    // is why the body below comes without its Content-Type line.
    auto mail = openpgp_decrypt_message(e.env, *payload, false, "carol@example.org", h.side);
    ASSERT_TRUE(mail.ok()) << mail.error().text();
    EXPECT_EQ(mail->body_text, "Secret words\r\n");
    EXPECT_TRUE(mail->integrity);
    // The message was encrypted but not signed, so there is no verdict at all rather than a failed
    // one.
    EXPECT_FALSE(mail->signature);

    const std::string inline_block = encrypt_for_carol("Inline secret\n");
    // The whole armoured block is passed as it stands, and true marks its plaintext as bare text
    // without MIME headers.
    auto in = openpgp_decrypt_message(e.env, bytes(inline_block), true, "carol@example.org", h.side);
    ASSERT_TRUE(in.ok()) << in.error().text();
    ASSERT_TRUE(in->body_text);
    EXPECT_NE(in->body_text->find("Inline secret"), std::string::npos);
    EXPECT_TRUE(in->integrity);

    // Signing and encrypting in one gpg run puts the signature inside the encryption. It can be
    // seen only after decryption, and no separate signature part exists.
    const std::string signed_too = encrypt_for_carol("Signed and sealed\n", "--armor -u " + h.keys.carol + " --sign");
    auto s = openpgp_decrypt_message(e.env, bytes(signed_too), true, "carol@example.org", h.side);
    ASSERT_TRUE(s.ok()) << s.error().text();
    ASSERT_TRUE(s->signature);
    EXPECT_EQ(s->signature->scheme, Scheme::Openpgp);
    EXPECT_TRUE(s->integrity);
}

TEST(GpgMail, DecryptionFailures) {
    set_ui_language(UiLanguage::English);
    auto& h = GpgHomes::get();
    Env e;
    const std::string armoured = encrypt_for_carol("Content-Type: text/plain\r\n\r\nnot for you\r\n");
    // The ciphertext is intact and the same call would work in h.side; only the missing secret key
    // in the empty home makes it fail.
    auto missing = openpgp_decrypt_message(e.env, bytes(armoured), false, "carol@example.org", h.empty);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "This message is encrypted for a key that is not in your GnuPG keyring.");

    // Binary output is needed because a byte changed in armour could spoil the encoding instead of
    // the encrypted data. The 200 letters make the text long enough that a position 40 bytes from
    // the end still falls among them.
    std::string binary = encrypt_for_carol(std::string(200, 'a') + "\n", "");
    binary[binary.size() - 40] ^= 0x01;  // inside the literal data, before the MDC packet
    auto tampered = openpgp_decrypt_message(e.env, bytes(binary), true, "carol@example.org", h.side);
    // The changed byte damages a single spot of the text, but the whole message is withheld.
    ASSERT_FALSE(tampered.ok());
    EXPECT_EQ(tampered.error().text(), "This encrypted message was tampered with in transit: it is not shown.");

    // A message without integrity protection, as an old gpg would report it.
    corvane_test::FakeGpg unprotected({"[GNUPG:] DECRYPTION_INFO 0 7\n[GNUPG:] PLAINTEXT 62 0\n[GNUPG:] DECRYPTION_OKAY\n",
                                       "", "plain text\n", 0});
    // The fake gpg reports DECRYPTION_OKAY and supplies readable text. The message is refused all
    // the same, because the status lines show neither a good MDC nor an AEAD mode. The ciphertext
    // passed in is the intact one from above, so the refusal rests on the report alone.
    auto old = openpgp_decrypt_message(e.env, bytes(armoured), true, "carol@example.org", h.side);
    ASSERT_FALSE(old.ok());
    EXPECT_EQ(old.error().text(), "This encrypted message was tampered with in transit: it is not shown.");
}

}  // namespace
}  // namespace velta::mail

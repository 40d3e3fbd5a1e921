// On-demand OpenPGP decryption through a scripted gpg: the failure texts,
// the integrity rule, and the signature of the decrypted content.
#include "mail/detail/decrypt.h"

#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "mail/detail/scripted_backend.h"
#include "support/manual_clock.h"

namespace velta::mail {
namespace {

// Runs the decryption step against a scripted backend, so that each test decides what gpg seems to
// answer. A test stores a function in the backend's decrypt slot that returns either an error with
// gpg's text or a plaintext with status lines, then checks the error text, the integrity flag, the
// body and the signature. The DetailEnv given out by env() points at the clock member, so an Env
// has to outlive the calls made with it.
struct Env {
    std::shared_ptr<scripted::ScriptedBackend> backend = std::make_shared<scripted::ScriptedBackend>();
    velta::test::ManualClock clock;
    DetailEnv env() { return DetailEnv{backend, &clock}; }
};

// Builds a successful gpg run. Success here means only that gpg gave output: whether the plaintext
// may be shown still depends on the status lines.
Result<GpgDecrypted> decrypted(std::string plaintext, std::string status) {
    GpgDecrypted d;
    d.plaintext = SecretBytes(std::vector<std::uint8_t>(plaintext.begin(), plaintext.end()));
    d.report.status = std::move(status);
    return d;
}

// The scripted decrypt functions take no input, so a single byte serves as ciphertext for every
// call.
const std::vector<std::uint8_t> kData = {'x'};

TEST(OpenPgpDecryption, FailureTexts) {
    // The expected texts are English and the language is a global setting, so it is set before any
    // text is produced.
    set_ui_language(UiLanguage::English);
    const std::string tampered = "This encrypted message was tampered with in transit: it is not shown.";
    const std::string no_key = "This message is encrypted for a key that is not in your GnuPG keyring.";
    // The first case carries two signs at once, and the bad MDC must win over the missing key. In
    // the third, gpg reports a failure after showing that the message had no integrity protection,
    // which also counts as tampering. Text without a known status line gets the general message.
    struct Case {
        const char* what;
        std::string gpg_error;
        std::string want;
    } cases[] = {
        {"missing key and bad MDC", "[GNUPG:] NO_SECKEY 0102\n[GNUPG:] BADMDC\n", tampered},
        {"missing key only", "[GNUPG:] NO_SECKEY 0102\n[GNUPG:] DECRYPTION_FAILED\n", no_key},
        {"no integrity protection", "[GNUPG:] DECRYPTION_INFO 0 7\n[GNUPG:] DECRYPTION_FAILED\n", tampered},
        {"anything else", "gpg could not be run", "Decryption failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Env e;
        e.backend->decrypt = [&] { return Result<GpgDecrypted>(AppError::message(c.gpg_error)); };
        auto r = openpgp_decrypt_message(e.env(), kData, false, "ann@x.example", std::nullopt);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.want);
    }
}

TEST(OpenPgpDecryption, IntegrityIsNeverAssumed) {
    set_ui_language(UiLanguage::English);
    const std::string mime = "Content-Type: text/plain\r\n\r\nSecret words\r\n";
    // A plaintext is accepted only with DECRYPTION_OKAY together with either GOODMDC or an AEAD
    // mode, given as a third number on the DECRYPTION_INFO line. Neither OKAY nor GOODMDC is
    // enough alone, and the words count only on lines that begin with the [GNUPG:] prefix.
    struct Case {
        const char* what;
        std::string status;
        bool ok;
    } cases[] = {
        {"okay and good MDC", "[GNUPG:] DECRYPTION_OKAY\n[GNUPG:] GOODMDC\n", true},
        {"okay with an AEAD mode", "[GNUPG:] DECRYPTION_INFO 0 9 2\n[GNUPG:] DECRYPTION_OKAY\n", true},
        {"okay without an MDC", "[GNUPG:] DECRYPTION_OKAY\n", false},
        {"good MDC without okay", "[GNUPG:] GOODMDC\n", false},
        {"lines that are not status lines", "DECRYPTION_OKAY GOODMDC\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Env e;
        e.backend->decrypt = [&] { return decrypted(mime, c.status); };
        auto r = openpgp_decrypt_message(e.env(), kData, false, "ann@x.example", std::nullopt);
        ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().text());
        if (c.ok) {
            EXPECT_TRUE(r->integrity);
            EXPECT_EQ(r->body_text, "Secret words\r\n");
        } else {
            // gpg did return a plaintext here, yet the caller gets only an error, with the same
            // text as for a tampered message.
            EXPECT_EQ(r.error().text(), "This encrypted message was tampered with in transit: it is not shown.");
        }
    }
}

TEST(OpenPgpDecryption, GpgVerdictUnlessTheContentIsSignedItself) {
    Env e;
    SignatureCheck verdict;
    verdict.scheme = Scheme::Openpgp;
    verdict.status = SigStatus::Verified;
    verdict.reason = Reason::Trusted;
    e.backend->verdict = verdict;
    e.backend->decrypt = [] { return decrypted("plain inline words\n", "[GNUPG:] DECRYPTION_OKAY\n[GNUPG:] GOODMDC\n"); };
    // With true the plaintext is taken as bare text, so it needs no MIME headers; with false, as
    // further down, it is parsed as a MIME entity.
    auto inline_mail = openpgp_decrypt_message(e.env(), kData, true, "ann@x.example", std::nullopt);
    ASSERT_TRUE(inline_mail.ok()) << inline_mail.error().text();
    // Inline text has no signature part of its own, so the verdict from the gpg run is passed on
    // unchanged.
    EXPECT_EQ(inline_mail->signature, verdict);
    ASSERT_TRUE(inline_mail->body_text);
    EXPECT_NE(inline_mail->body_text->find("plain inline words"), std::string::npos);

    const std::string signed_inside =
        "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; boundary=s\r\n\r\n"
        "--s\r\nContent-Type: text/plain\r\n\r\nsigned inside\r\n--s\r\nContent-Type: application/pgp-signature\r\n\r\n"
        "-----BEGIN PGP SIGNATURE-----\r\n\r\niQ==\r\n-----END PGP SIGNATURE-----\r\n--s--\r\n";
    // The backend still holds the same verdict, so a different signature in the result can only
    // come from the multipart/signed content.
    e.backend->decrypt = [&] { return decrypted(signed_inside, "[GNUPG:] DECRYPTION_OKAY\n[GNUPG:] GOODMDC\n"); };
    auto pgp_mime = openpgp_decrypt_message(e.env(), kData, false, "ann@x.example", std::nullopt);
    ASSERT_TRUE(pgp_mime.ok()) << pgp_mime.error().text();
    ASSERT_TRUE(pgp_mime->signature);
    EXPECT_NE(pgp_mime->signature, verdict);  // the inner signature's own check
    EXPECT_TRUE(pgp_mime->integrity);
}

TEST(DecryptedContent, ReadLikeAMessage) {
    Env e;
    set_ui_language(UiLanguage::English);
    auto bad = decrypted_detail_from_raw(e.env(), "");
    ASSERT_FALSE(bad.ok());
    // Empty content is refused with the ordinary parse error, not with one of the decryption
    // texts.
    EXPECT_EQ(bad.error().text(), "parse: parse failed");
    auto good = decrypted_detail_from_raw(e.env(), "Content-Type: text/html\r\n\r\n<p>x</p>\r\n");
    ASSERT_TRUE(good.ok());
    // Parsing alone vouches for nothing: the flag is true only in results that came through
    // openpgp_decrypt_message and its status checks.
    EXPECT_FALSE(good->integrity);
    EXPECT_TRUE(good->body_html);
}

}  // namespace
}  // namespace velta::mail

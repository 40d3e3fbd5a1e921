// The encryption step of sending against real peers: certificates from
// openssl and keys in throwaway gpg homes. Each copy is opened, and its
// recipients listed, by the openssl and gpg commands.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/base64.h"
#include "core/ui_language.h"
#include "mail/security/cms/content_info.h"
#include "mail/security/outgoing_encryption.h"
#include "mail/security/peer_certificates.h"
#include "mail/security/recipient_lists.h"
#include "storage/db/smime.h"
#include "storage/storage_test_support.h"
#include "support/gpg_homes.h"
#include "support/openssl_fixtures.h"

namespace velta::mail {
namespace {

using corvane_test::GpgHomes;
using corvane_test::NoGpgOnPath;
using corvane_test::OpensslFixtures;
using B = std::vector<std::uint8_t>;

const OpensslFixtures& fx() { return OpensslFixtures::get(); }

std::string text(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

// Switches the interface language to English for the life of the object and then puts the earlier
// one back. Tests that compare error texts word for word need it. The old value is saved in the
// initializer, before the body changes the setting.
class EnglishUi {
public:
    EnglishUi() : before_(ui_language()) { set_ui_language(UiLanguage::English); }
    ~EnglishUi() { set_ui_language(before_); }

private:
    UiLanguage before_;
};

// A verified signature is how a correspondent's certificate gets stored.
void store_peer(storage::Db& db, const std::string& cert_file, const std::string& address, std::int64_t now) {
    // Filled in by hand with the outcome of a successful check, so no signed mail is needed.
    SignatureCheck check;
    check.scheme = Scheme::Smime;
    check.status = SigStatus::Verified;
    check.reason = Reason::Trusted;
    check.signer_cert = fx().bytes(cert_file);
    auto kept = mail::db_upsert_smime_peer_cert(db, check, address, now);
    // Demands both the absence of an error and a true result. A failed ASSERT leaves just this
    // helper; the calling test carries on.
    ASSERT_TRUE(kept.ok() && *kept) << cert_file;
}

// The envelope names a recipient that occurs in no mail_to() call, so a test can tell whether the
// encryption step replaced the envelope or left it as built.
OutgoingMessage built_message() {
    OutgoingMessage m;
    m.message_id = "<id-1@example.org>";
    m.envelope = SmtpEnvelope{"alice@example.org", {"ignored@example.org"}};
    m.raw =
        "From: Alice <alice@example.org>\r\nTo: Plain <plain@example.org>\r\nSubject: hi\r\n"
        "Message-ID: <id-1@example.org>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nHello, protected world.\r\n";
    return m;
}

// Sets just the address lists the encryption step is tested with; the text comes from
// built_message().
NewEmail mail_to(std::vector<std::string> to, std::vector<std::string> bcc) {
    NewEmail e;
    e.to = std::move(to);
    e.bcc = std::move(bcc);
    return e;
}

// Takes what follows the first blank line, drops the line breaks of the wrapped base64 and decodes
// it. The message must have a blank line and a valid base64 body, as the result is dereferenced
// unchecked.
B p7m_of(const std::string& message) {
    std::string b64;
    for (char c : message.substr(message.find("\r\n\r\n") + 4))
        if (c != '\r' && c != '\n') b64 += c;
    return *base64_decode(b64);
}

// Whom openssl can open a copy for, among the given key holders.
std::vector<std::string> openssl_readers(const std::string& message, const std::string& tag) {
    const B der = p7m_of(message);
    // The tag keeps the files of different copies apart in the shared fixture directory.
    const std::string file = "enc_step_" + tag + ".p7m";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // openssl reads it.
    std::ofstream(fx().dir() + "/" + file, std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    std::vector<std::string> readers;
    for (const char* who : {"alice", "plain", "rsa4096"}) {
        // Failing to decrypt is an expected answer here, so "|| true" hides the exit status and
        // the plaintext alone decides. Readers are listed in the order of this loop, which the
        // expected lists must follow.
        const std::string out = fx().openssl(std::string("cms -decrypt -binary -inform DER -in ") + file + " -inkey " +
                                             who + ".key -recip " + who + ".pem 2>/dev/null || true");
        if (out.find("Hello, protected world.") != std::string::npos) readers.push_back(who);
    }
    return readers;
}

class SmimeSendStep : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = storage::testing::open_or_die(dir_.db());
        now_ = fx().made_at() + 600;  // the certificates start when the script ran
        const B key = fx().bytes("alice.p8");
        ASSERT_TRUE(storage::db_save_smime_identity(*db_, "alice", fx().bytes("alice.der"),
                                                    SecretBytes(key.data(), key.size()), now_)
                        .ok());
        store_peer(*db_, "plain.der", "plain@example.org", now_);
        store_peer(*db_, "rsa4096.der", "big@example.org", now_);
        store_peer(*db_, "brief.der", "brief@example.org", now_);
    }
    // A time of 0 stands for now_; tests of expiry pass a later one.
    Result<EncryptedOutgoing> send(const NewEmail& e, std::int64_t at = 0) {
        return encrypt_outgoing_message(*db_, "alice@example.org", e, built_message(), Scheme::Smime, std::nullopt,
                                        at ? at : now_);
    }
    // Declared before db_, so the database handle is released before the directory object is
    // destroyed.
    storage::testing::TempDir dir_;
    std::shared_ptr<storage::Db> db_;
    std::int64_t now_ = 0;
};

TEST_F(SmimeSendStep, BlindCopyRecipientIsOnlyInItsOwnCopy) {
    auto out = send(mail_to({"Plain <plain@example.org>"}, {"Big <big@example.org>", "PLAIN@example.org"}));
    ASSERT_TRUE(out.ok()) << out.error().text();
    EXPECT_TRUE(out->main_has_recipients);
    EXPECT_EQ(out->envelope, (SmtpEnvelope{"alice@example.org", {"plain@example.org"}}));
    ASSERT_EQ(out->bcc_copies.size(), 1u);  // the second Bcc is the To address again
    // The copy keeps the recipient as typed, display name included, while its envelope has the
    // bare address.
    EXPECT_EQ(out->bcc_copies[0].address, "Big <big@example.org>");
    EXPECT_EQ(out->bcc_copies[0].envelope, (SmtpEnvelope{"alice@example.org", {"big@example.org"}}));

    // Alice can open both copies although she is no recipient, because the sender's own
    // certificate is added to each. The holder of rsa4096 must be missing from the main copy, or
    // the blind copy would show.
    EXPECT_EQ(openssl_readers(out->raw, "main"), (std::vector<std::string>{"alice", "plain"}));
    EXPECT_EQ(openssl_readers(out->bcc_copies[0].raw, "bcc"), (std::vector<std::string>{"alice", "rsa4096"}));
    // The count catches a recipient entry whose holder openssl_readers() does not try.
    EXPECT_EQ(cms_enveloped_recipients(p7m_of(out->raw))->size(), 2u);
    for (const auto* raw : {&out->raw, &out->bcc_copies[0].raw}) {
        // With the colon: base64 has none, and the letters alone turn up in ciphertext now and then.
        EXPECT_EQ(raw->find("Bcc:"), std::string::npos);
        EXPECT_EQ(raw->find("Hello"), std::string::npos);
        EXPECT_NE(raw->find("Subject: hi\r\n"), std::string::npos);
    }
}

TEST_F(SmimeSendStep, OnlyBlindCopies) {
    // The two entries differ in case and display name alone, so one copy results.
    auto out = send(mail_to({}, {"big@example.org", "Big <BIG@example.org>"}));
    ASSERT_TRUE(out.ok()) << out.error().text();
    EXPECT_FALSE(out->main_has_recipients);
    // With nobody visible to send to, the envelope stays as built, and main_has_recipients tells
    // the caller that the main copy has no one to go to.
    EXPECT_EQ(out->envelope, built_message().envelope);
    ASSERT_EQ(out->bcc_copies.size(), 1u);
    // The main copy is the sender's own.
    EXPECT_EQ(openssl_readers(out->raw, "own"), (std::vector<std::string>{"alice"}));
}

// Uses its own database without an identity for alice, unlike the fixture. The main copy then has
// no key of the sender to be encrypted to, so it repeats the first blind copy.
TEST(SmimeSendStepWithoutOwnKey, OnlyBlindCopiesDuplicateTheFirst) {
    storage::testing::TempDir dir;
    auto db = storage::testing::open_or_die(dir.db());
    const std::int64_t now = fx().made_at() + 600;
    store_peer(*db, "rsa4096.der", "big@example.org", now);
    store_peer(*db, "plain.der", "plain@example.org", now);
    auto out = encrypt_outgoing_message(*db, "alice@example.org", mail_to({}, {"big@example.org", "plain@example.org"}),
                                        built_message(), Scheme::Smime, std::nullopt, now);
    ASSERT_TRUE(out.ok()) << out.error().text();
    ASSERT_EQ(out->bcc_copies.size(), 2u);
    EXPECT_FALSE(out->main_has_recipients);
    EXPECT_EQ(out->raw, out->bcc_copies[0].raw);
    // The second copy opens for its own recipient alone: there is no sender's key to add, and the
    // first recipient must not appear in it.
    EXPECT_EQ(openssl_readers(out->bcc_copies[1].raw, "nokey"), std::vector<std::string>{"plain"});

    // With visible recipients the sender's missing key is no reason to refuse.
    EXPECT_TRUE(encrypt_outgoing_message(*db, "alice@example.org", mail_to({"plain@example.org"}, {}), built_message(),
                                         Scheme::Smime, std::nullopt, now)
                    .ok());
}

// One recipient without a usable certificate stops the whole message, even when the others are
// covered and even when the gap is in the Bcc list. The error names the bare address without its
// display name.
TEST_F(SmimeSendStep, RefusalsSendNothing) {
    EnglishUi english;
    const std::int64_t two_days_on = now_ + 2 * 86400;  // brief's certificate has expired by then
    struct Case {
        const char* name;
        NewEmail mail;
        std::int64_t at;
        AppError::Kind kind;
        std::string text;
    };
    // A time of 0 makes send() use now_. An address that cannot be parsed fails with its own
    // message before any question of keys.
    const std::vector<Case> cases = {
        {"no certificate", mail_to({"plain@example.org", "Nobody <nobody@example.org>"}, {}), 0,
         AppError::Kind::Invalid, "invalid: no encryption key for nobody@example.org: message not sent"},
        {"blind copy without certificate", mail_to({"plain@example.org"}, {"nobody@example.org"}), 0,
         AppError::Kind::Invalid, "invalid: no encryption key for nobody@example.org: message not sent"},
        {"expired certificate", mail_to({"brief@example.org"}, {}), two_days_on, AppError::Kind::Invalid,
         "invalid: no encryption key for brief@example.org: message not sent"},
        {"unparsable To", mail_to({"plain@"}, {}), 0, AppError::Kind::Invalid, "invalid: Missing domain or user"},
    };
    for (const auto& c : cases) {
        auto out = send(c.mail, c.at);
        ASSERT_FALSE(out.ok()) << c.name;
        EXPECT_EQ(out.error().kind(), c.kind) << c.name;
        EXPECT_EQ(out.error().text(), c.text) << c.name;
    }
    // Before its expiry the same certificate is used.
    EXPECT_TRUE(send(mail_to({"brief@example.org"}, {})).ok());
}

TEST_F(SmimeSendStep, CoverageAndOwnAddress) {
    NoGpgOnPath no_gpg;
    // The first two are one address in different spellings and count once. The entry without an at
    // sign is left out of the results altogether instead of being listed as missing.
    const std::vector<std::string> recipients = {"Plain <PLAIN@Example.org>", "plain@example.org", "no-at-sign",
                                                 "nobody@example.org", "Alice <alice@example.org>"};
    auto c = encryption_coverage_body(*db_, "alice@example.org", recipients, std::nullopt, now_);
    ASSERT_TRUE(c.ok()) << c.error().text();
    EXPECT_EQ(c->smime, (SchemeCoverage{true, true, {"nobody@example.org"}}));
    // Without gpg each parsable address is missing, in lower case and in order of first
    // appearance.
    EXPECT_EQ(c->openpgp,
              (SchemeCoverage{false, false, {"plain@example.org", "nobody@example.org", "alice@example.org"}}));

    // After its expiry a stored certificate covers nobody.
    auto later = encryption_coverage_body(*db_, "alice@example.org", std::vector<std::string>{"brief@example.org"}, std::nullopt,
                                          now_ + 2 * 86400);
    EXPECT_EQ(later->smime.missing, std::vector<std::string>{"brief@example.org"});

    // Writing to oneself uses the own identity, signed with it.
    auto plan = outgoing_encryption_plan(*db_, "alice@example.org", std::vector<std::string>{"alice@example.org"},
                                         Scheme::Smime, std::nullopt, now_);
    ASSERT_TRUE(plan.ok());
    const auto& smime = std::get<SmimeProtection>(*plan);
    // Alice is both sender and recipient here, yet her certificate is listed once.
    EXPECT_EQ(smime.recipient_certificates, std::vector<B>{fx().bytes("alice.der")});
    ASSERT_TRUE(smime.signer);
    EXPECT_EQ(smime.signer->cert, fx().bytes("alice.der"));
}

// OpenPGP through the real gpg.

std::string armoured(const std::string& message) {
    const auto from = message.find("-----BEGIN PGP MESSAGE-----");
    const auto to = message.find("-----END PGP MESSAGE-----");
    // The closing line is 25 characters long, so the cut ends right after its last dash. The line
    // break behind it is put back.
    return message.substr(from, to + 25 - from) + "\n";
}

// The key ids the public-key packets of a message name.
std::string packet_key_ids(const std::string& armour) {
    // Listing packets needs no secret key, so an empty home will do: the key ids stand unencrypted
    // in front of the data.
    auto& h = GpgHomes::get();
    const std::string file = h.root + "/packets.asc";
    std::ofstream(file) << armour;
    // grep fails when nothing matches; "|| true" turns that into an empty result.
    return corvane_test::shell("gpg --homedir " + h.empty + " --batch --list-packets " + file +
                               " 2>&1 | grep 'pubkey enc packet' || true");
}

// Reads the key id from the first sub record of gpg's colon listing, so the address must have a
// key whose first subkey is the encryption one.
std::string encryption_subkey_id(const std::string& home, const std::string& address) {
    const std::string listing =
        corvane_test::shell("gpg --homedir " + home + " --batch --with-colons --list-keys " + address);
    const auto at = listing.find("\nsub:");
    std::size_t pos = at + 1;
    // Four colons lead to the fifth field. In "sub:u:255:18:ABCD:" they step over sub, u, 255 and
    // 18, and the text up to the next colon is ABCD.
    for (int field = 0; field < 4; ++field) pos = listing.find(':', pos) + 1;
    return listing.substr(pos, listing.find(':', pos) - pos);
}

// Takes over the database and the clock of the S/MIME fixture under a suite name of its own. The
// OpenPGP keys come from the gpg homes, not from that database.
class OpenpgpSendStep : public SmimeSendStep {};

TEST_F(OpenpgpSendStep, PgpMimeCopiesForTheirOwnRecipients) {
    auto& h = GpgHomes::get();
    // Carol is visible and Dave is a blind copy, so the checks below look for each of them in one
    // copy and for their absence in the other.
    auto out = encrypt_outgoing_message(*db_, "alice@example.org", mail_to({"Carol <carol@example.org>"}, {"dave@example.org"}),
                                        built_message(), Scheme::Openpgp, h.main, now_);
    ASSERT_TRUE(out.ok()) << out.error().text();
    ASSERT_EQ(out->bcc_copies.size(), 1u);

    // The fixed lines around gpg's output.
    const std::string& m = out->raw;
    // Skips the 10 characters of the search text to reach the value itself.
    const auto b_at = m.find("boundary=\"") + 10;
    const std::string b = m.substr(b_at, m.find('"', b_at) - b_at);
    // A prefix of 16 characters is followed by 32 more, the length of a UUID without hyphens.
    ASSERT_EQ(b.size(), 16u + 32u);
    EXPECT_EQ(b.substr(0, 16), "----corvane-pgp-");
    // In a random UUID the thirteenth hex digit is the version, 4, and the seventeenth is one of
    // 8, 9, a or b.
    EXPECT_EQ(b[16 + 12], '4');
    EXPECT_NE(std::string("89ab").find(b[16 + 16]), std::string::npos);
    // Matched as one string so that the order of headers and parts, the blank lines and the CRLF
    // line ends are all pinned. Subject and Message-ID stay outside, while the message's own
    // Content-Type gives way to the multipart one.
    EXPECT_NE(m.find("Subject: hi\r\nMessage-ID: <id-1@example.org>\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\";\r\n boundary=\"" +
                     b +
                     "\"\r\n\r\nThis is an OpenPGP/MIME encrypted message (RFC 3156).\r\n--" + b +
                     "\r\nContent-Type: application/pgp-encrypted\r\nContent-Description: PGP/MIME version "
                     "identification\r\n\r\nVersion: 1\r\n\r\n--" + b +
                     "\r\nContent-Type: application/octet-stream; name=\"encrypted.asc\"\r\nContent-Description: "
                     "OpenPGP encrypted message\r\nContent-Disposition: inline; filename=\"encrypted.asc\"\r\n\r\n"
                     "-----BEGIN PGP MESSAGE-----\r\n"),
              std::string::npos);
    EXPECT_TRUE(m.ends_with("-----END PGP MESSAGE-----\r\n--" + b + "--\r\n"));
    // The original content type belongs inside the encrypted data and must not be readable outside
    // it.
    EXPECT_EQ(m.find("Content-Type: text/plain"), std::string::npos);
    EXPECT_NE(out->bcc_copies[0].raw.find("boundary=\"----corvane-pgp-"), std::string::npos);
    EXPECT_EQ(out->bcc_copies[0].raw.find(b), std::string::npos);  // a fresh boundary per wrap

    // Each copy opens with the recipients' secret keys, and names only them and the sender.
    for (const auto* raw : {&out->raw, &out->bcc_copies[0].raw}) {
        const std::string armour = armoured(*raw);
        // The side home can open both copies. What comes out is the content header and the body
        // alone, as Subject and the addresses stayed on the outer message.
        const auto plain = h.gpg_bytes(h.side, "--decrypt", B(armour.begin(), armour.end()));
        EXPECT_EQ(text(plain), "Content-Type: text/plain; charset=utf-8\r\n\r\nHello, protected world.\r\n");
    }
    // Encrypted packets name the encryption subkey and not the primary key, so the subkey ids are
    // what to look for.
    const std::string carol = encryption_subkey_id(h.main, "carol@example.org");
    const std::string dave = encryption_subkey_id(h.main, "dave@example.org");
    const std::string alice = encryption_subkey_id(h.main, "alice@example.org");
    const std::string main_ids = packet_key_ids(armoured(out->raw));
    const std::string bcc_ids = packet_key_ids(armoured(out->bcc_copies[0].raw));
    EXPECT_NE(main_ids.find(carol), std::string::npos) << main_ids;
    EXPECT_NE(main_ids.find(alice), std::string::npos) << main_ids;
    // Dave's key id in the main copy would tell Carol about the blind copy; the last check covers
    // the reverse.
    EXPECT_EQ(main_ids.find(dave), std::string::npos) << main_ids;
    EXPECT_NE(bcc_ids.find(dave), std::string::npos) << bcc_ids;
    EXPECT_NE(bcc_ids.find(alice), std::string::npos) << bcc_ids;
    EXPECT_EQ(bcc_ids.find(carol), std::string::npos) << bcc_ids;
}

TEST_F(OpenpgpSendStep, PlanRefusalAndCoverage) {
    EnglishUi english;
    auto& h = GpgHomes::get();
    // Carol appears twice in different case, to be reduced to one key.
    const std::vector<std::string> both = {"Carol <carol@example.org>", "CAROL@example.org", "dave@example.org"};
    auto plan = outgoing_encryption_plan(*db_, "alice@example.org", both, Scheme::Openpgp, h.main, now_);
    ASSERT_TRUE(plan.ok()) << plan.error().text();
    // The sender's own key is added to those of the recipients. The plan returns its fingerprints
    // sorted, so the expected list has to be sorted before comparing.
    std::vector<std::string> want = {h.keys.alice, h.keys.carol, h.keys.dave};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(std::get<OpenPgpProtection>(*plan).fingerprints, want);

    // Carol has a key, but one recipient without one is enough to refuse the plan.
    auto refused = outgoing_encryption_plan(*db_, "alice@example.org",
                                            std::vector<std::string>{"carol@example.org", "nobody@example.org"},
                                            Scheme::Openpgp, h.main, now_);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "invalid: no encryption key for nobody@example.org: message not sent");

    const std::vector<std::string> recipients = {"carol@example.org", "nobody@example.org"};
    // Either everybody is covered or there is no list at all: a partial result would invite
    // sending to some recipients only.
    EXPECT_EQ(openpgp_fingerprints_for_all(recipients, h.main), std::nullopt);
    // An empty recipient list counts as covered and gives an empty list, not nullopt.
    EXPECT_EQ(openpgp_fingerprints_for_all(std::vector<std::string>{}, h.main), std::vector<std::string>{});
    // The missing ones come back in input order.
    EXPECT_EQ(recipients_without_openpgp_key(std::vector<std::string>{"nobody@example.org", "Carol <carol@example.org>",
                                                                      "x@nowhere.example"},
                                             h.main),
              (std::vector<std::string>{"nobody@example.org", "x@nowhere.example"}));
    EXPECT_EQ(openpgp_coverage(h.main, recipients, "alice@example.org"),
              (SchemeCoverage{true, true, {"nobody@example.org"}}));
    // Being able to encrypt to someone is not enough for own_key: this home covers Carol as a
    // recipient, yet as a sender she has no key of her own in it.
    EXPECT_EQ(openpgp_coverage(h.main, recipients, "carol@example.org").own_key, false);
}

}  // namespace
}  // namespace velta::mail

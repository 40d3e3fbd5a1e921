// An encrypted send with To and Bcc recipients through the private Postfix:
// each recipient's Dovecot INBOX receives a copy that opens with their own
// key only, and no copy names the blind-copy recipient.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/app_state.h"
#include "app/app_state_options.h"
#include "commands/dispatch.h"
#include "commands/email_send_commands.h"
#include "commands/responses.h"
#include "core/ui_language.h"
#include "core/runtime.h"
#include "core/base64.h"
#include "mail/security/certificate.h"
#include "mail/security/trust_anchors.h"
#include "mail/smtp/tls_wire.h"
#include "postfix_harness.h"
#include "storage/db/smime.h"
#include "storage/storage_test_support.h"
#include "support/dovecot_fixture.h"
#include "support/openssl_fixtures.h"
#include "support/postfix_fixture.h"
#include "support/reply_capture.h"

namespace velta::commands {
namespace {

// What send_email hands the page for `outcome`.
test::ReplyCapture::Reply answered(const Result<SentCopyOutcome>& outcome) {
    auto capture = std::make_shared<test::ReplyCapture>();
    platform::Resolver resolver(capture);
    answer(resolver, outcome);
    // now() does not wait, so the answer must already have been given. If none arrived, an empty
    // Reply comes back and the caller's comparison fails.
    return capture->now().value_or(test::ReplyCapture::Reply{});
}

using namespace testing;
using corvane_test::OpensslFixtures;
using test::DovecotUser;
using test::PostfixPeer;

// A correspondent's certificate kept for an address it does not name (the
// test users' addresses are made per run).
void keep_certificate(storage::Db& db, const std::string& address, const std::string& cert_file) {
    const auto cert = OpensslFixtures::get().bytes(cert_file);
    // The validity range comes from the certificate itself, start first and end second. The start
    // also serves as seen_at, so the row does not depend on when the test runs.
    const auto validity = *mail::certificate_validity(cert);
    auto r = db.with_connection([&](storage::Connection& c) {
        return c.execute("INSERT INTO smime_peer_certs (email, fingerprint, cert, not_before, not_after, seen_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                         {address, mail::certificate_fingerprint_hex(cert), cert, validity.first, validity.second,
                          validity.first});
    });
    // A failed ASSERT leaves only this helper; the calling test goes on and then lacks the
    // certificate when it sends.
    ASSERT_TRUE(r.ok()) << r.error().text();
}

// The CMS object of a delivered S/MIME message.
std::vector<std::uint8_t> p7m_der(const std::string& raw) {
    // The part is found by its file name. More headers may follow that name, so the base64 text
    // starts only after the next empty line.
    const auto named = raw.find("filename=\"smime.p7m\"");
    EXPECT_NE(named, std::string::npos) << raw;
    // The empty line is searched for with CRLF line ends first and with bare line feeds otherwise.
    const auto at = raw.find("\n\r\n", named) != std::string::npos ? raw.find("\n\r\n", named) : raw.find("\n\n", named);
    std::string b64;
    // Skipping two characters covers the shorter separator. With the longer one a line feed is
    // left over, and the loop drops it together with the line breaks inside the base64 text.
    for (char c : raw.substr(at + 2))
        if (c != '\r' && c != '\n') b64 += c;
    // Text that cannot be decoded becomes an empty vector instead of failing here, and then no key
    // holder can open it.
    return base64_decode(b64).value_or(std::vector<std::uint8_t>{});
}

// Who among the key holders openssl opens a delivered copy for.
std::vector<std::string> readers(const std::string& raw, const std::string& tag) {
    const auto& fx = OpensslFixtures::get();
    const auto der = p7m_der(raw);
    // The tag keeps the files of different copies apart in the directory the fixtures share.
    const std::string file = "postfix_" + tag + ".p7m";
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // written and closed before openssl reads it.
    std::ofstream(fx.dir() + "/" + file, std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    std::vector<std::string> out;
    // All three key holders are tried on each copy, so the result also shows who cannot read it.
    // Their order here is the order of the result, which the tests compare as a list.
    for (const char* who : {"alice", "plain", "rsa4096"}) {
        // For a copy meant for others openssl fails, which is an expected outcome here, so "||
        // true" hides the exit status.
        const std::string opened = fx.openssl(std::string("cms -decrypt -binary -inform DER -in ") + file +
                                              " -inkey " + who + ".key -recip " + who + ".pem 2>/dev/null || true");
        // With the exit status hidden, only the known text tells success, so a mail checked with
        // this helper must contain "Encrypted hello".
        if (opened.find("Encrypted hello") != std::string::npos) out.push_back(who);
    }
    return out;
}

// One open and one blind recipient get mail encrypted to different keys. A CMS object lists the
// recipients it is encrypted for, so one shared copy would reveal that somebody else received it.
// Two copies are expected instead: the main one opens for alice and plain, the blind one for alice
// and rsa4096.
TEST(SendThroughPostfix, EncryptedWithAnOwnCopyPerBlindRecipient) {
    PostfixPeer& postfix = PostfixPeer::shared();
    MailHarness h;
    // Certificates are judged at the send's own time, after they were made.
    const auto& fx = OpensslFixtures::get();
    h.clock.set_system_now(std::chrono::system_clock::now());
    DovecotUser sender = postfix.new_user("from");
    DovecotUser to = postfix.new_user("to");
    DovecotUser bcc = postfix.new_user("bcc");
    Account a = use_postfix_account(h, postfix, sender);

    // The sender's identity uses alice's key, which is why alice appears among the readers of both
    // copies.
    const auto key = fx.bytes("alice.p8");
    ASSERT_TRUE(storage::db_save_smime_identity(*h.db, "alice", fx.bytes("alice.der"),
                                                SecretBytes(key.data(), key.size()), 1)
                    .ok());
    // Each recipient gets a different certificate, plain for To and rsa4096 for Bcc, so the key
    // that opens a copy tells whom it was made for.
    keep_certificate(*h.db, to.name, "plain.der");
    keep_certificate(*h.db, bcc.name, "rsa4096.der");

    NewEmail e;
    e.to = {"To <" + to.name + ">"};
    e.bcc = {"Blind <" + bcc.name + ">"};
    e.subject = "Encrypted case";
    e.body_text = "Encrypted hello";
    auto r = h.run(send_email_body(h.env, {"acc", e, std::nullopt, Scheme::Smime}));
    ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << postfix.maillog();
    // The page reads the bare outcome.
    EXPECT_EQ(answered(r), (test::ReplyCapture::Reply{true, R"("saved")"}));

    // Postfix delivers from its queue after it has accepted a mail, so the messages may arrive
    // later than the send returns and have to be waited for.
    const auto to_copies = postfix.wait_for_messages(to, 1);
    const auto bcc_copies = postfix.wait_for_messages(bcc, 1);
    ASSERT_EQ(to_copies.size(), 1u) << postfix.maillog();
    ASSERT_EQ(bcc_copies.size(), 1u) << postfix.maillog();
    const std::string main_copy = postfix.fetch_raw(to, to_copies[0]);
    const std::string blind_copy = postfix.fetch_raw(bcc, bcc_copies[0]);
    // The subject header stays readable in both copies, while the body text and a Bcc header must
    // appear in neither.
    for (const auto* raw : {&main_copy, &blind_copy}) {
        EXPECT_NE(raw->find("Subject: Encrypted case"), std::string::npos);
        EXPECT_EQ(raw->find("Encrypted hello"), std::string::npos);
        EXPECT_EQ(raw->find("Bcc:"), std::string::npos);
    }
    // Only the main copy is searched for the blind address; the blind copy is delivered to that
    // very address and may well name it.
    EXPECT_EQ(main_copy.find(bcc.name), std::string::npos);
    EXPECT_EQ(readers(main_copy, "main"), (std::vector<std::string>{"alice", "plain"}));
    EXPECT_EQ(readers(blind_copy, "bcc"), (std::vector<std::string>{"alice", "rsa4096"}));
    // Two copies went out, but the sender's Sent folder must hold just one message.
    EXPECT_EQ(postfix.mailstore().search_uids(sender, "Sent").size(), 1u);

    // A recipient without a certificate stops the send before anything leaves.
    NewEmail refused = e;
    refused.to = {postfix.new_user("nokey").name};
    auto r2 = h.run(send_email_body(h.env, {"acc", refused, std::nullopt, Scheme::Smime}));
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error().kind(), AppError::Kind::Invalid);
    // The blind recipient is still part of this second mail and has a certificate. The count
    // staying at 1 checks that not even the copy that could have been encrypted was sent.
    EXPECT_EQ(postfix.mailstore().search_uids(bcc, "INBOX").size(), 1u);
    EXPECT_EQ(postfix.mailstore().search_uids(sender, "Sent").size(), 1u);
}

// Besides the main copy there are two blind ones, the first of them to an address Postfix does not
// know. That refusal must stop neither the second blind copy nor the filing in Sent, yet the
// caller still gets an error.
TEST(SendThroughPostfix, RefusedBlindCopyIsReportedAfterTheMainCopyWentOutAndWasFiled) {
    // The error is compared with its English wording below, so the language has to be fixed first.
    set_ui_language(UiLanguage::English);
    PostfixPeer& postfix = PostfixPeer::shared();
    MailHarness h;
    const auto& fx = OpensslFixtures::get();
    h.clock.set_system_now(std::chrono::system_clock::now());
    DovecotUser sender = postfix.new_user("from");
    DovecotUser to = postfix.new_user("to");
    DovecotUser bcc = postfix.new_user("bcc");
    use_postfix_account(h, postfix, sender);
    const auto key = fx.bytes("alice.p8");
    ASSERT_TRUE(storage::db_save_smime_identity(*h.db, "alice", fx.bytes("alice.der"),
                                                SecretBytes(key.data(), key.size()), 1)
                    .ok());
    // Postfix refuses this one at RCPT; the copy before and after it go out.
    const std::string refused = postfix.unknown_address();
    keep_certificate(*h.db, to.name, "plain.der");
    // The refused address needs a certificate as well. Without one the send would stop before
    // anything reached Postfix, and there would be no partial result to test.
    keep_certificate(*h.db, refused, "rsa4096.der");
    keep_certificate(*h.db, bcc.name, "rsa4096.der");

    NewEmail e;
    e.to = {to.name};
    // The refused address stands before the good one, so a send that gave up at the first failure
    // would leave the second blind recipient without mail.
    e.bcc = {refused, bcc.name};
    e.subject = "Partly blind";
    e.body_text = "Encrypted hello";
    auto r = h.run(send_email_body(h.env, {"acc", e, std::nullopt, Scheme::Smime}));
    // The mail went out, yet the command fails: the page reads the marker to tell it.
    ASSERT_FALSE(r.ok()) << postfix.maillog();
    const std::string text = r.error().text();
    // A failure reaches the page as its text in a JSON string, with ok set to false.
    EXPECT_EQ(answered(r), (test::ReplyCapture::Reply{false, test::json_string(text)}));
    EXPECT_TRUE(text.starts_with("partial_bcc: Sent to the recipients and saved in “Sent”, but not to " + refused +
                                 " (Bcc): "))
        << text;
    EXPECT_NE(text.find(refused), std::string::npos) << text;
    // The error may name only the address that failed; the blind recipient who did get the mail
    // must not appear in it.
    EXPECT_EQ(text.find(bcc.name), std::string::npos) << text;
    // The SMTP reply code of the refusal has to be passed on, so the user can see the server's
    // reason.
    EXPECT_NE(text.find("550"), std::string::npos) << text;

    EXPECT_EQ(postfix.wait_for_messages(to, 1).size(), 1u) << postfix.maillog();
    EXPECT_EQ(postfix.wait_for_messages(bcc, 1).size(), 1u) << postfix.maillog();
    EXPECT_EQ(postfix.mailstore().search_uids(sender, "Sent").size(), 1u);
    // The address book was written even so.
    auto contacts = h.db->with_connection([&](storage::Connection& c) {
        // The To recipient's row must count at least one sent mail; its mere presence is not
        // enough.
        return c.exists("SELECT 1 FROM contacts WHERE email = ?1 AND sent > 0", {to.name});
    });
    ASSERT_TRUE(contacts.ok()) << contacts.error().text();
    EXPECT_TRUE(*contacts);
}

// An identity for `address` issued straight by the fixtures' test root, saved in `db`.
void issue_identity(storage::Db& db, const std::string& address, const std::string& name) {
    // The address goes to openssl through the SAN environment variable, which the child process
    // inherits; the command line itself carries only the name. The variable stays set for the rest
    // of the process.
    const auto& fx = OpensslFixtures::get();
    ::setenv("SAN", address.c_str(), 1);
    // The steps are joined with &&, so each runs only if the one before succeeded: a key and
    // request, a certificate signed by the test root for 30 days, then the certificate as DER and
    // the key as unencrypted PKCS#8, the two files loaded below. The files are named after the
    // identity, so a second identity needs another name.
    fx.openssl("req -new -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name + ".csr -subj '/CN=" + name +
               "' 2>/dev/null && openssl x509 -req -in " + name + ".csr -CA root.pem -CAkey root.key " +
               "-CAcreateserial -days 30 -extfile ext.cnf -extensions leaf_email -out " + name + ".pem 2>/dev/null" +
               " && openssl x509 -in " + name + ".pem -outform DER -out " + name + ".der" +
               " && openssl pkcs8 -topk8 -nocrypt -in " + name + ".key -outform DER -out " + name + ".p8");
    const auto key = fx.bytes(name + ".p8");
    ASSERT_TRUE(storage::db_save_smime_identity(db, name, fx.bytes(name + ".der"), SecretBytes(key.data(), key.size()),
                                                fx.made_at())
                    .ok());
}

// A running application whose S/MIME checks trust `smime_trust` (none: the built-in roots).
struct DecryptingApp {
    // The order of these members matters. The app is built from rt, so rt has to come first.
    // Destruction runs in reverse, so the app goes before the runtime it uses, and the directory
    // with the database goes last.
    storage::testing::TempDir dir;
    Runtime rt{2, 2};
    app::AppHandle app{rt, nullptr};

    explicit DecryptingApp(std::shared_ptr<const mail::TrustAnchors> smime_trust) {
        app::AppStateOptions options;
        options.smime_trust = std::move(smime_trust);
        app.manage(app::AppState::create(dir.path(), std::move(options)));
        app.state()->startup()->fill_database(storage::testing::open_or_die(app.state()->db_path()));
    }
    // There is no check for a missing database here: the constructor has filled it before anyone
    // can call this.
    storage::Db& db() { return *app.state()->startup()->database(); }
    test::ReplyCapture::Reply decrypt(const std::vector<std::uint8_t>& der, const std::string& from) {
        std::shared_ptr<test::ReplyCapture> capture;
        // The arguments are joined as plain text. Base64 needs no escaping in JSON, but a from
        // address with a quote or backslash would break them.
        platform::Invocation inv = test::make_call(
            "decrypt_smime_mail", "{\"dataB64\":\"" + base64_encode(der) + "\",\"from\":\"" + from + "\"}",
            capture, std::nullopt);
        EXPECT_TRUE(dispatch_command(app, inv));
        // Unlike in answered, the reply may come later from a thread of the runtime, so this waits
        // for it. If none comes, the empty Reply makes the caller's check fail.
        return capture->wait().value_or(test::ReplyCapture::Reply{});
    }
};

// Sends with an identity issued for the sender's own address, then opens the mail in two
// applications through the decrypt command. Both hold plain's key and differ only in the roots
// they trust, so a different verdict on the signature can come only from that trust.
TEST(SendThroughPostfix, SignedThenEncryptedOpensThroughTheCommandWithItsSignatureChecked) {
    PostfixPeer& postfix = PostfixPeer::shared();
    MailHarness h;
    const auto& fx = OpensslFixtures::get();
    DovecotUser sender = postfix.new_user("signer");
    DovecotUser to = postfix.new_user("to");
    use_postfix_account(h, postfix, sender);
    // This has to run before the clock is set, because the certificate becomes valid only from the
    // moment openssl issues it.
    issue_identity(*h.db, sender.name, "postfix_signer");
    // After the signer's certificate began to be valid.
    h.clock.set_system_now(std::chrono::system_clock::now() + std::chrono::seconds(2));
    keep_certificate(*h.db, to.name, "plain.der");

    NewEmail e;
    e.to = {to.name};
    e.subject = "Signed and sealed";
    e.body_text = "Encrypted hello";
    auto r = h.run(send_email_body(h.env, {"acc", e, std::nullopt, Scheme::Smime}));
    ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << postfix.maillog();
    const auto uids = postfix.wait_for_messages(to, 1);
    ASSERT_EQ(uids.size(), 1u) << postfix.maillog();
    // The CMS object is extracted once and given to both applications, so they judge the same
    // bytes.
    const auto der = p7m_der(postfix.fetch_raw(to, uids[0]));

    // The recipient side: plain's own key, and the test root trusted.
    static const auto root = fx.bytes("root.der");
    // A view does not own its bytes, so root must outlive it; being static, it lasts until the
    // program ends.
    const mail::ByteView views[] = {mail::ByteView(root)};
    DecryptingApp trusting(std::make_shared<const mail::TrustAnchors>(views));
    const auto key = fx.bytes("plain.p8");
    ASSERT_TRUE(storage::db_save_smime_identity(trusting.db(), "plain", fx.bytes("plain.der"),
                                                SecretBytes(key.data(), key.size()), 1)
                    .ok());
    auto opened = trusting.decrypt(der, sender.name);
    ASSERT_TRUE(opened.ok) << opened.json;
    EXPECT_NE(opened.json.find("Encrypted hello"), std::string::npos) << opened.json;
    // CBC encryption does not notice changed bytes by itself, so the confirmed integrity rests on
    // the signature inside the encrypted part.
    EXPECT_NE(opened.json.find("\"integrity\":true"), std::string::npos) << opened.json;
    EXPECT_NE(opened.json.find("\"status\":\"verified\""), std::string::npos) << opened.json;
    // A verified signer is now a correspondent one can encrypt to.
    EXPECT_TRUE(storage::db_smime_peer_cert_valid_at(trusting.db(), sender.name, h.clock.unix_seconds())->has_value());

    // With only the built-in roots the same CBC mail opens, but nothing vouches for it.
    DecryptingApp builtin(nullptr);
    // The second application has a database of its own in another directory, so plain's identity
    // must be saved again before it can open the mail.
    ASSERT_TRUE(storage::db_save_smime_identity(builtin.db(), "plain", fx.bytes("plain.der"),
                                                SecretBytes(key.data(), key.size()), 1)
                    .ok());
    auto untrusted = builtin.decrypt(der, sender.name);
    // A signer without a trusted root is no error of the command: the mail still opens and only
    // loses its verified status.
    ASSERT_TRUE(untrusted.ok) << untrusted.json;
    EXPECT_NE(untrusted.json.find("Encrypted hello"), std::string::npos) << untrusted.json;
    EXPECT_EQ(untrusted.json.find("\"status\":\"verified\""), std::string::npos) << untrusted.json;
}

}  // namespace
}  // namespace velta::commands

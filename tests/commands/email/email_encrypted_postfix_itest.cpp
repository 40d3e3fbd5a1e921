// An encrypted send with To and Bcc recipients through the private Postfix:
// each recipient's Dovecot INBOX receives a copy that opens with their own
// key only, and no copy names the blind-copy recipient.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/email_send_commands.h"
#include "core/base64.h"
#include "mail/security/certificate.h"
#include "mail/smtp/tls_wire.h"
#include "postfix_harness.h"
#include "storage/db/smime.h"
#include "support/dovecot_fixture.h"
#include "support/openssl_fixtures.h"
#include "support/postfix_fixture.h"

namespace velta::commands {
namespace {

using namespace testing;
using corvane_test::OpensslFixtures;
using test::DovecotUser;
using test::PostfixPeer;

// A correspondent's certificate kept for an address it does not name (the
// test users' addresses are made per run).
void keep_certificate(storage::Db& db, const std::string& address, const std::string& cert_file) {
    const auto cert = OpensslFixtures::get().bytes(cert_file);
    const auto validity = *mail::certificate_validity(cert);
    auto r = db.with_connection([&](storage::Connection& c) {
        return c.execute("INSERT INTO smime_peer_certs (email, fingerprint, cert, not_before, not_after, seen_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                         {address, mail::certificate_fingerprint_hex(cert), cert, validity.first, validity.second,
                          validity.first});
    });
    ASSERT_TRUE(r.ok()) << r.error().text();
}

// Who among the key holders openssl opens a delivered copy for.
std::vector<std::string> readers(const std::string& raw, const std::string& tag) {
    const auto& fx = OpensslFixtures::get();
    const auto named = raw.find("filename=\"smime.p7m\"");
    EXPECT_NE(named, std::string::npos) << raw;
    const auto at = raw.find("\n\r\n", named) != std::string::npos ? raw.find("\n\r\n", named) : raw.find("\n\n", named);
    std::string b64;
    for (char c : raw.substr(at + 2))
        if (c != '\r' && c != '\n') b64 += c;
    const auto der = *base64_decode(b64);
    const std::string file = "postfix_" + tag + ".p7m";
    std::ofstream(fx.dir() + "/" + file, std::ios::binary)
        .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    std::vector<std::string> out;
    for (const char* who : {"alice", "plain", "rsa4096"}) {
        const std::string opened = fx.openssl(std::string("cms -decrypt -binary -inform DER -in ") + file +
                                              " -inkey " + who + ".key -recip " + who + ".pem 2>/dev/null || true");
        if (opened.find("Encrypted hello") != std::string::npos) out.push_back(who);
    }
    return out;
}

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

    const auto key = fx.bytes("alice.p8");
    ASSERT_TRUE(storage::db_save_smime_identity(*h.db, "alice", fx.bytes("alice.der"),
                                                SecretBytes(key.data(), key.size()), 1)
                    .ok());
    keep_certificate(*h.db, to.name, "plain.der");
    keep_certificate(*h.db, bcc.name, "rsa4096.der");

    NewEmail e;
    e.to = {"To <" + to.name + ">"};
    e.bcc = {"Blind <" + bcc.name + ">"};
    e.subject = "Encrypted case";
    e.body_text = "Encrypted hello";
    auto r = h.run(send_email_body(h.env, {"acc", e, std::nullopt, Scheme::Smime}));
    ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << postfix.maillog();
    EXPECT_EQ(*r, SentCopyOutcome::Saved);

    const auto to_copies = postfix.wait_for_messages(to, 1);
    const auto bcc_copies = postfix.wait_for_messages(bcc, 1);
    ASSERT_EQ(to_copies.size(), 1u) << postfix.maillog();
    ASSERT_EQ(bcc_copies.size(), 1u) << postfix.maillog();
    const std::string main_copy = postfix.fetch_raw(to, to_copies[0]);
    const std::string blind_copy = postfix.fetch_raw(bcc, bcc_copies[0]);
    for (const auto* raw : {&main_copy, &blind_copy}) {
        EXPECT_NE(raw->find("Subject: Encrypted case"), std::string::npos);
        EXPECT_EQ(raw->find("Encrypted hello"), std::string::npos);
        EXPECT_EQ(raw->find("Bcc:"), std::string::npos);
    }
    EXPECT_EQ(main_copy.find(bcc.name), std::string::npos);
    EXPECT_EQ(readers(main_copy, "main"), (std::vector<std::string>{"alice", "plain"}));
    EXPECT_EQ(readers(blind_copy, "bcc"), (std::vector<std::string>{"alice", "rsa4096"}));
    EXPECT_EQ(postfix.mailstore().search_uids(sender, "Sent").size(), 1u);

    // A recipient without a certificate stops the send before anything leaves.
    NewEmail refused = e;
    refused.to = {postfix.new_user("nokey").name};
    auto r2 = h.run(send_email_body(h.env, {"acc", refused, std::nullopt, Scheme::Smime}));
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error().kind(), AppError::Kind::Invalid);
    EXPECT_EQ(postfix.mailstore().search_uids(bcc, "INBOX").size(), 1u);
    EXPECT_EQ(postfix.mailstore().search_uids(sender, "Sent").size(), 1u);
}

}  // namespace
}  // namespace velta::commands

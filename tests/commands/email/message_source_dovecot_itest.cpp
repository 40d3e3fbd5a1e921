// Restoring, opening one attachment and re-verifying against a real
// Dovecot, with and without MOVE; the server's state is read back with
// doveadm: the copies' read state must not change under our peeks.
#include <gtest/gtest.h>

#include "commands/message_source_commands.h"
#include "commands/restore_commands.h"
#include "dovecot_harness.h"

namespace velta::commands {
namespace {

using namespace testing;

// Three attachments follow the text part, and the first and the third share the name a.txt. Their
// bodies differ, so a test can tell which one it was given. The text part doesn't count towards
// the index: 1 is b.bin and 2 is the second a.txt.
std::string mail_with_attachments(const std::string& to, const std::string& message_id) {
    return "From: Ann <ann@example.test>\r\nTo: " + to + "\r\nSubject: files\r\nMessage-ID: " + message_id +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
           "--b\r\nContent-Type: text/plain; name=\"a.txt\"\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nZmlyc3Q=\r\n"
           "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"b.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\nc2Vjb25k\r\n"
           "--b\r\nContent-Type: text/plain; name=\"a.txt\"\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\ndGhpcmQ=\r\n--b--\r\n";
}

std::string plain_mail(const std::string& to, const std::string& message_id) {
    return "From: ann@example.test\r\nTo: " + to + "\r\nSubject: s\r\nMessage-ID: " + message_id +
           "\r\n\r\nbody\r\n";
}

struct SourceHarness : DovecotMailHarness {
    SourceHarness() : DovecotMailHarness("src") {}
    // Without flags the mail arrives unread, which the read-state checks below start from.
    std::uint32_t save(const std::string& folder, const std::string& raw, const std::vector<std::string>& flags = {}) {
        peer.save(user, folder, raw, flags);
        // The server gives a new mail a higher UID than those before it, so the last one listed
        // belongs to the mail just saved. 0 is never a valid UID and marks an empty folder.
        const auto uids = peer.search_uids(user, folder);
        return uids.empty() ? 0 : uids.back();
    }
    bool seen_on_server(const std::string& folder, std::uint32_t uid) {
        return peer.flags_of(user, folder, uid).find("\\Seen") != std::string::npos;
    }
};

TEST(MessageSourceDovecot, AttachmentByIndexAndNameLeavesTheMailUnread) {
    SourceHarness h;
    const auto uid = h.save("INBOX", mail_with_attachments(h.user.name, "<files@test>"));
    // The index decides when no name is given or when both agree, as with 2 and "a.txt". When they
    // disagree the name wins. The expected contents are the base64 text as it stands in the mail,
    // so the command hands it back undecoded.
    struct Case {
        std::uint64_t index;
        std::optional<std::string> name;
        std::optional<std::string> content;  // none: not found
    } cases[] = {
        {1, std::nullopt, "c2Vjb25k"},
        {1, "b.bin", "c2Vjb25k"},
        {1, "a.txt", "Zmlyc3Q="},  // the index names another: the first of that name
        {2, "a.txt", "dGhpcmQ="},
        {9, std::nullopt, std::nullopt},
        {9, "A.TXT", std::nullopt},  // names compare exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + c.name.value_or("-"));
        auto r = h.run(fetch_attachment_body(h.env, {"acc", "INBOX", uid}, c.index, c.name));
        if (c.content) {
            ASSERT_TRUE(r.ok()) << r.error().text();
            EXPECT_EQ(*r, *c.content);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), "invalid: attachment not found");
        }
    }
    // In IMAP, fetching a body without PEEK sets \Seen, so an unread mail after six calls shows
    // that only peeks were used.
    EXPECT_FALSE(h.seen_on_server("INBOX", uid));
    EXPECT_FALSE(h.cached("INBOX", uid)) << "nothing is written";
}

TEST(MessageSourceDovecot, ReverifyKeepsTheReadStateOfBothSides) {
    SourceHarness h;
    // The flag is set on the server alone; the cached row written next never sets it. A true value
    // in the answer therefore can't come from the cache.
    const auto uid = h.save("INBOX", plain_mail(h.user.name, "<verify@test>"), {"\\Flagged"});
    h.cache("INBOX", uid, "<verify@test>");
    auto r = h.run(reverify_email_body(h.env, {"acc", "INBOX", uid}));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_FALSE(r->seen);
    EXPECT_TRUE(r->flagged) << "taken from the fresh parse";
    EXPECT_FALSE(h.seen_on_server("INBOX", uid));
    EXPECT_EQ(h.column("INBOX", uid, "seen"), 0);
    // The cache helper writes no body, so a time in this column shows that the command stored the
    // one it fetched.
    EXPECT_EQ(h.column("INBOX", uid, "body_cached_at") > 0, true);

    // No mail has this UID, and the command reports that as an error, not as an empty success.
    auto missing = h.run(reverify_email_body(h.env, {"acc", "INBOX", uid + 50}));
    EXPECT_FALSE(missing.ok());
}

TEST(MessageSourceDovecot, RestoreMovesOnlyTheMessageOfThatExactId) {
    SourceHarness h;
    h.peer.create_mailbox(h.user, "Old");
    // The header search matches substrings: "a@test" is inside "<xa@test>".
    const auto decoy = h.save("Trash", plain_mail(h.user.name, "<xa@test>"));
    // Finding no exact match is a success with the value false; an error is kept for calls that
    // can't be carried out.
    auto r = h.run(restore_email_body(h.env, {"acc", "Trash", "a@test", "INBOX"}));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_FALSE(*r);
    EXPECT_EQ(h.peer.search_uids(h.user, "Trash"), std::vector<std::uint32_t>{decoy});

    const auto first = h.save("Trash", plain_mail(h.user.name, "<a@test>"));
    const auto second = h.save("Trash", plain_mail(h.user.name, "<a@test>"));
    // Blanks and angle brackets around the id make no difference: this finds the same mails as
    // "a@test" would.
    r = h.run(restore_email_body(h.env, {"acc", "Trash", " <a@test> ", "Old"}));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(*r);
    EXPECT_EQ(h.peer.search_uids(h.user, "Trash"), (std::vector<std::uint32_t>{decoy, first}))
        << "only the newest of two matches moves";
    EXPECT_EQ(h.peer.search_uids(h.user, "Old").size(), 1u);
    EXPECT_NE(second, 0u);

    // A blank id, a quote, a backslash, an inner space and a non-ASCII letter can't go into the
    // quoted search text. Each one is answered like a mail that isn't there, with false and no
    // error.
    for (const char* unusable : {"   ", "a\"b@test", "a\\b@test", "a b@test", "\xc3\xa9@test"}) {
        SCOPED_TRACE(unusable);
        auto refused = h.run(restore_email_body(h.env, {"acc", "Trash", unusable, "INBOX"}));
        ASSERT_TRUE(refused.ok());
        EXPECT_FALSE(*refused);
    }
    // A line break in the folder name would end the IMAP command and start another, so the name is
    // refused with an error that begins with the field's name.
    auto bad_folder = h.run(restore_email_body(h.env, {"acc", "Trash", "a@test", "INBOX\r\nA1 DELETE INBOX"}));
    ASSERT_FALSE(bad_folder.ok());
    EXPECT_EQ(bad_folder.error().text().rfind("invalid: to", 0), 0u);
}

TEST(MessageSourceDovecot, RestoreWithoutMoveCopiesAndExpungesOnlyThatMessage) {
    // The announced list leaves out MOVE but keeps UIDPLUS, so the restore has to copy, mark and
    // expunge by UID.
    auto peer = test::DovecotPeer::start({.capability = "IMAP4rev1 LITERAL+ SASL-IR ID ENABLE IDLE UIDPLUS"});
    MailHarness h;
    auto user = peer->new_user("nomove");
    h.env.tls.anchors = *tls::TrustAnchors::from_pem(peer->ca_pem());
    h.env.credentials = [pw = user.password](Account) -> Task<Result<LoginSecret>> { co_return LoginSecret::password(pw); };
    Account a = h.account(peer->imaps_port());
    a.email = user.name;
    // The second upsert replaces the address that the helper stored with the name of the server's
    // user.
    ASSERT_TRUE(storage::db_upsert_account(*h.db, a).ok());
    // This mail already carries \Deleted. A plain EXPUNGE would remove it along with the restored
    // one and leave 0 mails in the trash instead of 1.
    peer->save(user, "Trash", plain_mail(user.name, "<keep@test>"), {"\\Deleted"});
    peer->save(user, "Trash", plain_mail(user.name, "<back@test>"));
    auto r = h.run(restore_email_body(h.env, {"acc", "Trash", "back@test", "INBOX"}));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(*r);
    EXPECT_EQ(peer->search_uids(user, "INBOX").size(), 1u);
    EXPECT_EQ(peer->search_uids(user, "Trash").size(), 1u) << "another client's \\Deleted mark is not expunged";
}

// The protocol is looked at before any sign-in, so the answer is false and neither the port nor
// the password is used.
TEST(MessageSourceDovecot, RestoreOnPop3AsksNoCredential) {
    MailHarness h;
    h.account(1, IncomingProtocol::Pop3);
    auto r = h.run(restore_email_body(h.env, {"acc", "Trash", "a@test", "INBOX"}));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
    EXPECT_EQ(h.secrets_asked, 0);
}

}  // namespace
}  // namespace velta::commands

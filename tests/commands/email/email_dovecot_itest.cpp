// The mail commands against a real Dovecot, the server's state read back
// with doveadm: moves and deletes (a message another client marked
// \Deleted stays), flags with a copy in a second folder, the archive
// folder found by its special use and remembered.
#include <gtest/gtest.h>

#include "commands/email_archive_commands.h"
#include "commands/email_flag_commands.h"
#include "commands/email_removal_commands.h"
#include "dovecot_harness.h"
#include "mail/sorting/archive_folder.h"

namespace velta::commands {
namespace {

using namespace testing;

// Runs the move, delete, flag and archive commands on a real server and checks both sides
// afterwards: the server's state, read through the peer, and the local cache. Each test builds its
// own harness and so gets a fresh user. In the first two tests deliver puts a message on the
// server and into the cache under one UID, and that UID then names the message in the commands and
// in the checks. The archive test delivers nothing, since it depends only on the user's folders
// and the stored choice.
struct DovecotHarness : DovecotMailHarness {
    DovecotHarness() : DovecotMailHarness("cmd") {}
    // Saved on the server and cached under the UID the server gave it.
    std::uint32_t deliver(const std::string& folder, const std::string& message_id,
                          const std::vector<std::string>& flags = {}) {
        // The caller chooses the Message-ID, so two deliveries with the same id count as copies of
        // one mail.
        const std::string raw = "From: ann@example.test\r\nTo: " + user.name + "\r\nSubject: s\r\nMessage-ID: " +
                                message_id + "\r\n\r\nbody\r\n";
        const auto before = peer.search_uids(user, folder);
        peer.save(user, folder, raw, flags);
        const auto after = peer.search_uids(user, folder);
        EXPECT_EQ(after.size(), before.size() + 1);
        // IMAP hands out UIDs in ascending order, so the last one listed belongs to the new
        // message. The check above does not stop the function, so an empty list must not reach
        // back(); 0 is not a valid UID and takes its place.
        const std::uint32_t uid = after.empty() ? 0 : after.back();
        cache(folder, uid, message_id);
        return uid;
    }
};

bool holds(const std::vector<std::uint32_t>& uids, std::uint32_t uid) {
    return std::find(uids.begin(), uids.end(), uid) != uids.end();
}

// One message is moved, one deleted, and a third already carries \Deleted. A plain EXPUNGE removes
// all messages marked that way, so the third one shows whether the delete is limited to its own
// UID.
TEST(MailCommandsDovecot, MoveAndDelete) {
    DovecotHarness h;
    const auto moved = h.deliver("INBOX", "<a@test>");
    const auto deleted = h.deliver("INBOX", "<b@test>");
    const auto marked = h.deliver("INBOX", "<c@test>", {"\\Deleted"});
    ASSERT_TRUE(h.run(move_email_body(h.env, {"acc", "INBOX", moved}, "Archive")).ok());
    EXPECT_FALSE(holds(h.peer.search_uids(h.user, "INBOX"), moved));
    // A moved message gets a new UID in its target folder, so its arrival is checked by the count:
    // the folder was empty for this fresh user.
    EXPECT_EQ(h.peer.search_uids(h.user, "Archive").size(), 1u);
    EXPECT_FALSE(h.cached("INBOX", moved));

    auto r = h.run(delete_email_body(h.env, {"acc", "INBOX", deleted}));
    ASSERT_TRUE(r.ok()) << r.error().text();
    const auto left = h.peer.search_uids(h.user, "INBOX");
    EXPECT_FALSE(holds(left, deleted));
    EXPECT_TRUE(holds(left, marked)) << "another client's \\Deleted mark is not ours to expunge";
    EXPECT_FALSE(h.cached("INBOX", deleted));

    // A move the server refuses must leave the cached row in place, since the message is still in
    // INBOX.
    auto refused = h.run(move_email_body(h.env, {"acc", "INBOX", marked}, "No such folder"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text().rfind("IMAP: ", 0), 0u) << refused.error().text();
    EXPECT_TRUE(h.cached("INBOX", marked));
}

// The two copies share a Message-ID but each has its own UID. The flag is set through the INBOX
// copy alone, and the Work copy must show it on the server as well as in the cache.
TEST(MailCommandsDovecot, FlagsFollowTheCopies) {
    DovecotHarness h;
    h.peer.create_mailbox(h.user, "Work");
    const auto in_inbox = h.deliver("INBOX", "<same@test>");
    const auto in_work = h.deliver("Work", "<same@test>");
    ASSERT_TRUE(h.run(mark_flag_body(h.env, {"acc", "INBOX", in_inbox}, "flagged", true)).ok());
    EXPECT_NE(h.peer.flags_of(h.user, "INBOX", in_inbox).find("\\Flagged"), std::string::npos);
    EXPECT_NE(h.peer.flags_of(h.user, "Work", in_work).find("\\Flagged"), std::string::npos);
    EXPECT_EQ(h.column("Work", in_work, "flagged"), 1);

    // Seen is set first so that the second call has something to take away; otherwise the missing
    // flag would prove nothing.
    ASSERT_TRUE(h.run(mark_flag_body(h.env, {"acc", "INBOX", in_inbox}, "seen", true)).ok());
    ASSERT_TRUE(h.run(mark_flag_body(h.env, {"acc", "INBOX", in_inbox}, "seen", false)).ok());
    EXPECT_EQ(h.peer.flags_of(h.user, "INBOX", in_inbox).find("\\Seen"), std::string::npos);
    EXPECT_EQ(h.column("INBOX", in_inbox, "seen"), 0);

    // With true the message is marked as forwarded: the keyword $Forwarded on the server and the
    // forwarded column in the cache.
    ASSERT_TRUE(h.run(mark_replied_body(h.env, {"acc", "INBOX", in_inbox}, true)).ok());
    EXPECT_NE(h.peer.flags_of(h.user, "INBOX", in_inbox).find("$Forwarded"), std::string::npos);
    EXPECT_EQ(h.column("INBOX", in_inbox, "forwarded"), 1);
}

// The fresh user already has an Archive folder, so nothing needs to be created. Once the choice is
// stored, a call that starts from Archive succeeds with an empty answer.
TEST(MailCommandsDovecot, ArchiveFolderFoundAndRemembered) {
    DovecotHarness h;
    auto r = h.run(ensure_archive_folder_body(h.env, "acc", "INBOX"));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, std::optional<std::string>("Archive"));
    EXPECT_EQ(search::load_archive_folder_choice(*h.db, "acc"), std::optional<std::string>("Archive"));
    auto from_archive = h.run(ensure_archive_folder_body(h.env, "acc", "Archive"));
    ASSERT_TRUE(from_archive.ok());
    EXPECT_FALSE(*from_archive) << "already there";
}

}  // namespace
}  // namespace velta::commands

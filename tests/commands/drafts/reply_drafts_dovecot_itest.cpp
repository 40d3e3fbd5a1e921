// Reply drafts against a real Dovecot: one server copy per draft in the
// \Drafts folder, replaced on every save and removed on discard; a server
// without UIDPLUS keeps the old copy flagged \Deleted and is never sent an
// expunge; a foreign draft is read without marking it seen.
#include <gtest/gtest.h>

#include "commands/email/dovecot_harness.h"
#include "commands/reply_draft_commands.h"
#include "storage/db/drafts.h"

namespace velta::commands {
namespace {

using testing::DovecotMailHarness;
using testing::MailHarness;

// Builds the reply the tests save. The key is the id from in_reply_to without its angle brackets,
// and the same text later finds the stored row and names the draft to discard. The message_id is
// left unset, so a test that needs a given id puts it in itself.
ReplyDraft draft(std::string body) {
    ReplyDraft d;
    d.key = "orig@test.local";
    d.to = {"Ann <ann@test.local>"};
    d.subject = "Re: lunch";
    d.in_reply_to = "<orig@test.local>";
    d.references = {"<orig@test.local>"};
    d.body = std::move(body);
    return d;
}

// Asks the server itself through doveadm, so the checks do not depend on the client code under
// test. The uid must come from a fresh search, because a replaced draft gets a new one.
std::string body_of(test::DovecotPeer& peer, const test::DovecotUser& user, std::uint32_t uid) {
    return peer.doveadm({"-f", "flow", "fetch", "-u", user.name, "text", "mailbox", "Drafts", "uid",
                         std::to_string(uid)});
}

TEST(DovecotReplyDrafts, OneServerCopyPerDraftUntilDiscarded) {
    DovecotMailHarness h("drafts");
    auto first = h.run(save_reply_draft_body(h.env, "acc", draft("first version")));
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_EQ(*first, DraftSaveOutcome::Saved);
    // The save answers only an outcome, so the generated Message-ID has to be read from the stored
    // row.
    auto stored = storage::db_get_reply_draft(*h.db, "acc", "orig@test.local");
    // The second half rejects a successful lookup that found no row; without it the next line
    // would read an empty optional.
    ASSERT_TRUE(stored.ok() && *stored);
    const std::string id = (*stored)->message_id;

    // The page sends back the id the first save gave.
    ReplyDraft again = draft("second version");
    again.message_id = id;
    EXPECT_EQ(*h.run(save_reply_draft_body(h.env, "acc", again)), DraftSaveOutcome::Saved);
    // A stored IMAP message cannot be edited, so the second save has to file a new message and
    // remove the first. One uid here shows that both steps took place.
    auto uids = h.peer.search_uids(h.user, "Drafts");
    ASSERT_EQ(uids.size(), 1u);
    const std::string text = body_of(h.peer, h.user, uids[0]);
    EXPECT_NE(text.find("second version"), std::string::npos) << text;
    EXPECT_NE(text.find("Message-ID: " + id), std::string::npos) << text;
    // The whole flag string is compared, so a leftover \Deleted or any other extra flag fails too.
    EXPECT_EQ(h.peer.flags_of(h.user, "Drafts", uids[0]), "\\Seen \\Draft");

    // What this client filed, it reads back whole.
    auto own = h.run(foreign_draft_losses_body(h.env, "acc", "Drafts", uids[0]));
    ASSERT_TRUE(own.ok()) << own.error().text();
    EXPECT_TRUE(own->empty());

    // The other copy of the same Message-ID that lacks \Draft is not ours to remove.
    h.peer.save(h.user, "Drafts", "Message-ID: " + id + "\r\nSubject: kept\r\n\r\nnot a draft\r\n");
    // Two messages now share one Message-ID and only the client's own copy carries \Draft. A
    // removal that went by Message-ID alone would empty the folder.
    EXPECT_TRUE(h.run(discard_reply_draft_body(h.env, "acc", "orig@test.local", std::nullopt)).ok());
    uids = h.peer.search_uids(h.user, "Drafts");
    ASSERT_EQ(uids.size(), 1u);
    // The count of one would also hold if the wrong copy had been removed, so the text decides
    // which one stayed.
    EXPECT_NE(body_of(h.peer, h.user, uids[0]).find("not a draft"), std::string::npos);
    EXPECT_TRUE(h.run(reply_drafts_body(h.env, "acc"))->empty());
}

TEST(DovecotReplyDrafts, AForeignDraftIsCheckedWithoutBeingMarked) {
    DovecotMailHarness h("foreign");
    h.peer.save(h.user, "Drafts",
                "From: other@test.local\r\nTo: ann@test.local\r\nCc: carl@test.local\r\nSubject: theirs\r\n"
                "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
                "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>hi</p>\r\n--b--\r\n",
                {"\\Draft"});
    const auto uid = h.peer.search_uids(h.user, "Drafts").at(0);
    auto losses = h.run(foreign_draft_losses_body(h.env, "acc", "Drafts", uid));
    ASSERT_TRUE(losses.ok()) << losses.error().text();
    // The comparison depends on order: Html is expected before Cc, although the Cc header comes
    // first in the message.
    EXPECT_EQ(*losses, (std::vector<DraftLoss>{DraftLoss::Html, DraftLoss::Cc}));
    // A plain BODY[] fetch sets \Seen on the server, so the flags are read after the check and
    // must still be \Draft alone.
    EXPECT_EQ(h.peer.flags_of(h.user, "Drafts", uid), "\\Draft");
    // The folder holds one message, so this uid matches nothing. IMAP answers such a fetch with OK
    // and no data, which the command has to turn into an error itself.
    auto missing = h.run(foreign_draft_losses_body(h.env, "acc", "Drafts", uid + 100));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "brouillon introuvable");
}

TEST(DovecotReplyDrafts, WithoutUidplusTheOldCopyIsOnlyFlagged) {
    test::DovecotOptions options;
    // UID EXPUNGE comes with UIDPLUS. A plain EXPUNGE would remove every message flagged \Deleted
    // in the folder, including those flagged by another client.
    options.uidplus = false;
    options.rawlog = true;
    auto peer = test::DovecotPeer::start(options);
    auto user = peer->new_user("nouidplus");
    MailHarness h;
    h.env.tls.anchors = *tls::TrustAnchors::from_pem(peer->ca_pem());
    // The password is copied into the closure, not into the coroutine frame. The closure must
    // therefore outlive each task it starts, which holding it in h.env provides.
    h.env.credentials = [pw = user.password](Account) -> Task<Result<LoginSecret>> {
        co_return LoginSecret::password(pw);
    };
    Account a = h.account(peer->imaps_port());
    a.email = user.name;
    // The commands receive only the id "acc", so the changed address must be in the database
    // before the first save.
    ASSERT_TRUE(storage::db_upsert_account(*h.db, a).ok());

    ReplyDraft d = draft("first version");
    d.message_id = "<nouidplus-1@test.local>";
    EXPECT_EQ(*h.run(save_reply_draft_body(h.env, "acc", d)), DraftSaveOutcome::Saved);
    d.body = "second version";
    EXPECT_EQ(*h.run(save_reply_draft_body(h.env, "acc", d)), DraftSaveOutcome::Saved);

    auto uids = peer->search_uids(user, "Drafts");
    ASSERT_EQ(uids.size(), 2u);
    // New messages get rising UIDs, so the lower one is the first version and the higher one the
    // second.
    EXPECT_NE(peer->flags_of(user, "Drafts", uids[0]).find("\\Deleted"), std::string::npos);
    EXPECT_EQ(peer->flags_of(user, "Drafts", uids[1]).find("\\Deleted"), std::string::npos);
    const std::string log = peer->rawlog_input(user);
    EXPECT_NE(log.find("+FLAGS.SILENT (\\Deleted)"), std::string::npos) << log;
    // The search is for a substring, so it catches UID EXPUNGE as well as the plain command.
    EXPECT_EQ(log.find("EXPUNGE"), std::string::npos) << log;
}

}  // namespace
}  // namespace velta::commands

// Which folders an offline download keeps, how it cuts the bodies into
// batches, and a scripted server whose preview chunk or body batch fails.
#include <gtest/gtest.h>

#include "commands/email/mail_harness.h"
#include "mail/offline_downloads_task.h"
#include "storage/db/mail_cache_reads.h"

namespace velta::mail {
namespace {

// Two separate grounds lead to a skip: the role or selectable flag, and the name under a Gmail
// prefix. The Wichtig and TOUS LES MESSAGES rows have role Other, so the name alone must decide
// them, whatever its language or the case of the prefix. The prefix is not enough by itself, since
// Sent Mail is kept, and neither is the leaf name, since Projects/All Mail is kept.
TEST(OfflineDownload, LeavesOutTrashSpamUnselectableAndGmailsVirtualFolders) {
    const struct {
        Folder folder;
        bool skipped;
    } cases[] = {
        {{"INBOX", "Inbox", 0, 3, FolderRole::Inbox, true}, false},
        {{"Trash", "Trash", 0, 3, FolderRole::Trash, true}, true},
        {{"Junk", "Junk", 0, 3, FolderRole::Spam, true}, true},
        {{"Parent", "Parent", 0, 0, FolderRole::Other, false}, true},
        {{"[Gmail]/All Mail", "All Mail", 0, 3, FolderRole::Archive, true}, true},
        {{"[Google Mail]/Wichtig", "Wichtig", 0, 3, FolderRole::Other, true}, true},
        {{"[GMAIL]/TOUS LES MESSAGES", "Tous", 0, 3, FolderRole::Other, true}, true},
        {{"[Gmail]/Sent Mail", "Sent", 0, 3, FolderRole::Sent, true}, false},
        {{"Projects/All Mail", "All Mail", 0, 3, FolderRole::Other, true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.name);
        EXPECT_EQ(skip_offline_folder(c.folder), c.skipped);
    }
}

// Messages are taken in the given order, and a batch closes when the next message would pass
// either limit. A message over the byte limit still gets a batch of its own rather than being
// dropped.
TEST(OfflineDownload, BodyBatchesHoldAtMost50MessagesAnd15MiB) {
    using Batches = std::vector<std::vector<std::uint32_t>>;
    constexpr std::uint32_t MiB = 1024 * 1024;
    std::vector<std::uint32_t> sixty;
    // Descending input shows up a planner that sorts. The loop has to stop at 1 because an
    // unsigned u is never below 0.
    for (std::uint32_t u = 60; u >= 1; --u) sixty.push_back(u);
    // The count constructor makes one batch, UIDs 60 to 11; the remaining ten, 10 to 1, form the
    // second.
    Batches first_fifty(1, std::vector<std::uint32_t>(sixty.begin(), sixty.begin() + 50));
    first_fifty.push_back(std::vector<std::uint32_t>(sixty.begin() + 50, sixty.end()));
    const struct {
        const char* what;
        std::vector<std::uint32_t> uids;
        // Keyed by UID. A UID without an entry adds 0 bytes, so with an empty map the count limit
        // alone closes batches.
        std::map<std::uint32_t, std::uint32_t> sizes;
        Batches expected;
    } cases[] = {
        {"nothing", {}, {}, {}},
        {"count limit, order kept", sixty, {}, first_fifty},
        {"exactly 15 MiB fits", {3, 2, 1}, {{3, 5 * MiB}, {2, 5 * MiB}, {1, 5 * MiB}}, {{3, 2, 1}}},
        {"one byte over starts a batch", {3, 2, 1}, {{3, 5 * MiB}, {2, 5 * MiB}, {1, 5 * MiB + 1}}, {{3, 2}, {1}}},
        {"a huge message travels alone", {3, 2, 1}, {{3, MiB}, {2, 20 * MiB}, {1, MiB}}, {{3}, {2}, {1}}},
        {"an unknown size counts nothing", {2, 1}, {{2, 15 * MiB}}, {{2, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // For the row one byte over, 5 MiB + 5 MiB + 5 MiB + 1 is 15728641 against a limit of
        // 15728640, so UID 1 opens a second batch.
        EXPECT_EQ(plan_body_batches(c.uids, c.sizes, kBodyBatchCount, kBodyBatchBytes), c.expected);
    }
}

using Server = test::FakeImapServer;

// The UID doubles as the sequence number and as the last digit of the seconds, so it must be a
// single digit: 10 would give the invalid time 10:00:010.
std::string preview_of(std::uint32_t uid) {
    const std::string n = std::to_string(uid);
    return "* " + n + " FETCH (UID " + n + " FLAGS () RFC822.SIZE 60 ENVELOPE (\"14 Nov 2023 10:00:0" + n +
           " +0000\" \"subject " + n + "\" ((\"Ann\" NIL \"ann\" \"test.local\")) NIL NIL ((NIL NIL \"me\" " +
           "\"test.local\")) NIL NIL NIL \"<m" + n + "@test>\"))";
}

// Builds the reply as raw bytes, with its own line ends and completion line, because a literal
// holds line breaks of its own.
std::string bodies_of(const std::vector<std::uint32_t>& uids) {
    std::string out;
    for (std::uint32_t uid : uids) {
        const std::string n = std::to_string(uid);
        const std::string mail = "From: ann@test.local\r\nSubject: subject " + n + "\r\nMessage-ID: <m" + n +
                                 "@test>\r\n\r\nBody number " + n + ".\r\n";
        // The number in braces must be the exact byte count of the mail, or the client would read
        // the closing parenthesis at the wrong place. For UID 1 it is {83}.
        out += "* " + n + " FETCH (UID " + n + " FLAGS () BODY[] {" + std::to_string(mail.size()) + "}\r\n" + mail +
               ")\r\n";
    }
    return out + "$TAG OK fetched\r\n";
}

// Replies for one more login and INBOX selection; the script calls this wherever a new session is
// expected.
void open_inbox(Server& s) {
    s.on("LOGIN", {"$TAG OK in"});
    s.on("SELECT", {"* 3 EXISTS", "* OK [UIDVALIDITY 7] ok", "$TAG OK [READ-WRITE] done"});
}

// A failed chunk or batch is skipped and counted; the rest of the download
// goes on, and what the skipped step would have brought comes another way
// (bodies without previews) or on the next run (bodies).
TEST(OfflineDownload, AFailingChunkOrBatchIsSkippedAndTheRestStillArrives) {
    struct Case {
        const char* what;
        bool previews_fail;
        bool bodies_fail;
        // UIDs whose body must be in the cache after the run.
        std::set<std::uint32_t> with_body;
    };
    const std::vector<Case> cases = {
        {"the preview chunk fails on both tries", true, false, {1, 2, 3}},
        {"the body batch fails", false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        commands::testing::MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        s.greeting(test::kGreeting);
        s.accept_many();
        // The first session finds the folder and its count of 3, then logs out; INBOX is opened in
        // a later one.
        s.on("LOGIN", {"$TAG OK in"});
        s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
        s.on("LIST", {"* LIST () \"/\" INBOX", "$TAG OK listed"});
        s.on("STATUS", {"* STATUS INBOX (MESSAGES 3 UNSEEN 3)", "$TAG OK"});
        s.on("LOGOUT", {"* BYE", "$TAG OK"});
        open_inbox(s);
        s.on("UID SEARCH", {"* SEARCH 1 2 3", "$TAG OK"});
        // Each refusal is followed by a fresh login. The second one is not a third try: the
        // capability and size requests below run on that session.
        if (c.previews_fail) {
            s.on("UID FETCH", {"$TAG NO [UNAVAILABLE] try later"});
            open_inbox(s);
            s.on("UID FETCH", {"$TAG NO [UNAVAILABLE] still not"});
            open_inbox(s);
        } else {
            s.on("UID FETCH", {preview_of(3), preview_of(2), preview_of(1), "$TAG OK"});
        }
        s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
        // Sizes are asked for in both cases, so batches can be planned without previews. At 60
        // bytes apiece the three messages share one batch, and a single refusal loses all three
        // bodies.
        s.on("UID FETCH", {"* 3 FETCH (UID 3 RFC822.SIZE 60)", "* 2 FETCH (UID 2 RFC822.SIZE 60)",
                           "* 1 FETCH (UID 1 RFC822.SIZE 60)", "$TAG OK"});
        s.on("LOGOUT", {"* BYE", "$TAG OK"});
        open_inbox(s);
        // Unlike the preview chunk, a refused body batch gets one reply and then the logout, so it
        // is not asked for again in this run.
        if (c.bodies_fail)
            s.on("UID FETCH", {"$TAG NO [UNAVAILABLE] no bodies now"});
        else
            s.on_raw("UID FETCH", bodies_of({3, 2, 1}));
        s.on("LOGOUT", {"* BYE", "$TAG OK"});
        Account account = h.account(s.port());

        std::vector<std::string> phases;
        // Keeps the phase and the message counts; the folder text and the two numbers before them
        // are ignored. It writes to phases by reference, so phases must outlive the run.
        DownloadEmit emit = [&](const std::string& phase, const std::string&, std::uint64_t, std::uint64_t,
                                std::uint64_t done, std::uint64_t total) {
            phases.push_back(phase + " " + std::to_string(done) + "/" + std::to_string(total));
        };
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto r = h.run(download_mailbox(h.env, h.db, account, LoginSecret::password("secret"), cancel, emit));
        ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << s.received_text();
        // A skipped step does not make the run incomplete. The counter covers preview chunks as
        // well as body batches, hence 1 in both cases.
        EXPECT_TRUE(r->completed);
        EXPECT_EQ(r->skipped_batches, 1u);
        EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
        // The same list holds for both cases: a skipped step still moves the progress on to 3/3.
        EXPECT_EQ(phases, (std::vector<std::string>{"previews 0/3", "previews 3/3", "bodies 0/3", "bodies 3/3"}));
        auto bodies = storage::db_list_body_cached_uids(*h.db, "acc", "INBOX");
        ASSERT_TRUE(bodies.ok());
        EXPECT_EQ(*bodies, c.with_body);
        // A refused body batch must leave the previews that were stored before it in place.
        if (!c.previews_fail) {
            for (std::uint32_t uid : {1u, 2u, 3u}) EXPECT_TRUE(h.cached("INBOX", uid)) << uid;
        }
    }
}

}  // namespace
}  // namespace velta::mail

// The offline download of a whole Dovecot account: every kept folder's
// rows and bodies in the cache with progress events, a second run fetching
// only what is missing, a recreated folder's old bodies dropped, a cancel.
#include <gtest/gtest.h>

#include "commands/email/dovecot_harness.h"
#include "mail/offline/offline_downloads_task.h"
#include "storage/db/mail_cache_reads.h"

namespace velta::mail {
namespace {

using commands::testing::DovecotMailHarness;

// The subject also makes up the Message-ID and the body, so mails need different subjects to count
// as different messages.
std::string mail(const std::string& subject) {
    return "From: ann@test.local\r\nTo: me@test.local\r\nSubject: " + subject +
           "\r\nDate: Mon, 7 Feb 2022 10:00:00 +0000\r\nMessage-ID: <" + subject + "@test>\r\n\r\nAbout " + subject + ".\r\n";
}

struct Progress {
    std::string phase, folder;
    std::uint64_t done = 0, total = 0;
};

// The database belongs to the fixture and outlives a run, so a second run_once() starts from what
// the first one stored.
struct Download : DovecotMailHarness {
    std::vector<Progress> events;
    Download() : DovecotMailHarness("offline") {}

    Result<DownloadOutcome> run_once(bool cancelled = false) {
        // Events are kept for the latest run alone, so to_fetch() must be read before the next
        // one.
        events.clear();
        auto acc = storage::db_get_account(*db, "acc");
        EXPECT_TRUE(acc.ok());
        // The flag is set before the download starts and not changed later: with `cancelled` the
        // request is already pending at the first check.
        auto flag = std::make_shared<std::atomic<bool>>(cancelled);
        DownloadEmit emit = [this](const std::string& phase, const std::string& folder, std::uint64_t, std::uint64_t,
                                   std::uint64_t done, std::uint64_t total) {
            events.push_back({phase, folder, done, total});
        };
        auto secret = LoginSecret::password(user.password);
        return run(download_mailbox(env, db, **acc, secret, flag, emit));
    }
    // What a phase had to fetch, over all folders (each folder's first event of it).
    std::uint64_t to_fetch(const std::string& phase) {
        // For the first run below, INBOX starts at 0 of 3 and Archive at 0 of 1, which gives 4.
        std::uint64_t sum = 0;
        for (const auto& e : events)
            if (e.phase == phase && e.done == 0) sum += e.total;
        return sum;
    }
    std::set<std::uint32_t> bodies(const std::string& folder) {
        auto b = storage::db_list_body_cached_uids(*db, "acc", folder);
        // A failed read is reported here, so the empty set returned for it cannot pass for a
        // folder without bodies.
        EXPECT_TRUE(b.ok());
        return b.ok() ? *b : std::set<std::uint32_t>{};
    }
};

TEST(OfflineDownloadDovecot, WholeAccountThenOnlyWhatIsMissing) {
    Download d;
    // Saved in this order into a new mailbox, the three mails get UIDs 1, 2 and 3.
    for (const char* s : {"one", "two", "three"}) d.peer.save(d.user, "INBOX", mail(s));
    d.peer.save(d.user, "Archive", mail("kept"));
    d.peer.save(d.user, "Trash", mail("binned"));

    auto first = d.run_once();
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_TRUE(first->completed);
    EXPECT_EQ(first->skipped_batches, 0u);
    EXPECT_EQ(d.bodies("INBOX"), (std::set<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(d.bodies("Archive"), (std::set<std::uint32_t>{1}));
    EXPECT_TRUE(d.bodies("Trash").empty()) << "trash is not kept offline";
    // Five mails were saved; 4 shows that the one in Trash was not even counted.
    EXPECT_EQ(d.to_fetch("previews"), 4u);
    EXPECT_EQ(d.to_fetch("bodies"), 4u);
    bool inbox_done = false;
    // The folder need not be compared: INBOX is the one kept folder with three mails.
    for (const auto& e : d.events) inbox_done = inbox_done || (e.phase == "bodies" && e.done == 3 && e.total == 3);
    EXPECT_TRUE(inbox_done) << "the progress reaches the folder's total";

    d.peer.save(d.user, "INBOX", mail("four"));
    auto second = d.run_once();
    ASSERT_TRUE(second.ok()) << second.error().text();
    // Archive adds nothing this time, and of INBOX's four mails just UID 4 is missing.
    EXPECT_EQ(d.to_fetch("previews"), 1u);
    EXPECT_EQ(d.to_fetch("bodies"), 1u);
    EXPECT_EQ(d.bodies("INBOX"), (std::set<std::uint32_t>{1, 2, 3, 4}));
}

TEST(OfflineDownloadDovecot, ARecreatedFolderLosesTheBodiesOfItsOldUids) {
    Download d;
    d.peer.save(d.user, "Archive", mail("old"));
    ASSERT_TRUE(d.run_once().ok());
    // Shows that the old row was really stored; without this the check for "new" below would prove
    // little.
    auto before = storage::db_list_cached_emails(*d.db, "acc", "Archive", 10, 0);
    ASSERT_TRUE(before.ok() && before->size() == 1);
    EXPECT_EQ(before->front().subject.value_or(""), "old");

    d.peer.doveadm({"mailbox", "delete", "-u", d.user.name, "Archive"});
    d.peer.create_mailbox(d.user, "Archive");
    d.peer.save(d.user, "Archive", mail("new"));  // UID 1 again, under a new UIDVALIDITY
    auto again = d.run_once();
    ASSERT_TRUE(again.ok()) << again.error().text();
    auto after = storage::db_list_cached_emails(*d.db, "acc", "Archive", 10, 0);
    ASSERT_TRUE(after.ok());
    // Both mails have UID 1, so a cache that went by UID alone would keep the old row and find no
    // body to fetch.
    ASSERT_EQ(after->size(), 1u);
    EXPECT_EQ(after->front().subject.value_or(""), "new") << "the old message's row must not stand for the new one";
    EXPECT_EQ(d.to_fetch("bodies"), 1u) << "its body is fetched again";
}

TEST(OfflineDownloadDovecot, ACancelStopsAtTheFirstChunk) {
    Download d;
    d.peer.save(d.user, "INBOX", mail("one"));
    auto outcome = d.run_once(true);
    // A cancel is a normal outcome with `completed` false, not an error.
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    EXPECT_FALSE(outcome->completed);
    EXPECT_TRUE(d.bodies("INBOX").empty());
}

}  // namespace
}  // namespace velta::mail

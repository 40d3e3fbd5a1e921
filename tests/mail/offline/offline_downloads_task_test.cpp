// Which folders an offline download keeps, how it cuts the bodies into
// batches, and a scripted server whose preview chunk or body batch fails.
#include <thread>

#include <gtest/gtest.h>

#include "commands/email/mail_harness.h"
#include "mail/offline/offline_downloads_task.h"
#include "storage/db/mail_cache_reads.h"

namespace velta::mail {
namespace {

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

TEST(OfflineDownload, BodyBatchesHoldAtMost50MessagesAnd15MiB) {
    using Batches = std::vector<std::vector<std::uint32_t>>;
    constexpr std::uint32_t MiB = 1024 * 1024;
    std::vector<std::uint32_t> sixty;
    for (std::uint32_t u = 60; u >= 1; --u) sixty.push_back(u);
    Batches first_fifty(1, std::vector<std::uint32_t>(sixty.begin(), sixty.begin() + 50));
    first_fifty.push_back(std::vector<std::uint32_t>(sixty.begin() + 50, sixty.end()));
    const struct {
        const char* what;
        std::vector<std::uint32_t> uids;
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
        EXPECT_EQ(plan_body_batches(c.uids, c.sizes, kBodyBatchCount, kBodyBatchBytes), c.expected);
    }
}

using Server = test::FakeImapServer;

std::string preview_of(std::uint32_t uid) {
    const std::string n = std::to_string(uid);
    return "* " + n + " FETCH (UID " + n + " FLAGS () RFC822.SIZE 60 ENVELOPE (\"14 Nov 2023 10:00:0" + n +
           " +0000\" \"subject " + n + "\" ((\"Ann\" NIL \"ann\" \"test.local\")) NIL NIL ((NIL NIL \"me\" " +
           "\"test.local\")) NIL NIL NIL \"<m" + n + "@test>\"))";
}

std::string bodies_of(const std::vector<std::uint32_t>& uids) {
    std::string out;
    for (std::uint32_t uid : uids) {
        const std::string n = std::to_string(uid);
        const std::string mail = "From: ann@test.local\r\nSubject: subject " + n + "\r\nMessage-ID: <m" + n +
                                 "@test>\r\n\r\nBody number " + n + ".\r\n";
        out += "* " + n + " FETCH (UID " + n + " FLAGS () BODY[] {" + std::to_string(mail.size()) + "}\r\n" + mail +
               ")\r\n";
    }
    return out + "$TAG OK fetched\r\n";
}

void open_inbox(Server& s, const std::string& validity = "7") {
    s.on("LOGIN", {"$TAG OK in"});
    s.on("SELECT", {"* 3 EXISTS", "* OK [UIDVALIDITY " + validity + "] ok", "$TAG OK [READ-WRITE] done"});
}

// The folder list (INBOX alone), then INBOX's connection up to its UID SEARCH.
void list_then_open_inbox(Server& s, const std::string& uids) {
    s.greeting(test::kGreeting);
    s.accept_many();
    s.on("LOGIN", {"$TAG OK in"});
    s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
    s.on("LIST", {"* LIST () \"/\" INBOX", "$TAG OK listed"});
    s.on("STATUS", {"* STATUS INBOX (MESSAGES 3 UNSEEN 3)", "$TAG OK"});
    s.on("LOGOUT", {"* BYE", "$TAG OK"});
    open_inbox(s);
    s.on("UID SEARCH", {"* SEARCH " + uids, "$TAG OK"});
}

struct Download {
    Result<DownloadOutcome> outcome = DownloadOutcome{};
    std::vector<std::string> events;
};

// `on_event` sees each progress event as "phase done/total" (a cancel is
// raised from there).
Download run_download(commands::testing::MailHarness& h, const Account& account,
                      const std::function<void(const std::string&, std::atomic<bool>&)>& on_event = {}) {
    Download d;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    DownloadEmit emit = [&](const std::string& phase, const std::string&, std::uint64_t, std::uint64_t,
                            std::uint64_t done, std::uint64_t total) {
        d.events.push_back(phase + " " + std::to_string(done) + "/" + std::to_string(total));
        if (on_event) on_event(d.events.back(), *cancel);
    };
    d.outcome = h.run(download_mailbox(h.env, h.db, account, LoginSecret::password("secret"), cancel, emit));
    return d;
}

// The store's settings that the download changes while it runs: the
// journal's checkpoint and sync, the index's merging, the page cache.
std::string store_settings(storage::Db& db) {
    auto read = db.with_connection([](storage::Connection& c) -> Result<std::string> {
        std::string out;
        for (const char* q : {"PRAGMA wal_autocheckpoint", "PRAGMA synchronous",
                              "SELECT COALESCE((SELECT v FROM emails_fts_config WHERE k = 'automerge'), 4)",
                              "SELECT COALESCE((SELECT v FROM emails_fts_config WHERE k = 'crisismerge'), 16)",
                              "PRAGMA cache_size"}) {
            VELTA_ASSIGN_OR_RETURN(std::int64_t v, c.query_row(q, {}, storage::col0_int64));
            out += std::to_string(v) + " ";
        }
        return out;
    });
    return read.ok() ? *read : read.error().text();
}

std::set<std::uint32_t> bodies_cached(commands::testing::MailHarness& h) {
    auto bodies = storage::db_list_body_cached_uids(*h.db, "acc", "INBOX");
    EXPECT_TRUE(bodies.ok());
    return bodies.ok() ? *bodies : std::set<std::uint32_t>{};
}

// A failed chunk or batch is skipped and counted; the rest of the download
// goes on, and what the skipped step would have brought comes another way
// (bodies without previews) or on the next run (bodies).
TEST(OfflineDownload, AFailingChunkOrBatchIsSkippedAndTheRestStillArrives) {
    struct Case {
        const char* what;
        bool previews_fail;
        bool bodies_fail;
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
        list_then_open_inbox(s, "1 2 3");
        if (c.previews_fail) {
            s.on("UID FETCH", {"$TAG NO [UNAVAILABLE] try later"});
            open_inbox(s);
            s.on("UID FETCH", {"$TAG NO [UNAVAILABLE] still not"});
            open_inbox(s);
        } else {
            s.on("UID FETCH", {preview_of(3), preview_of(2), preview_of(1), "$TAG OK"});
        }
        s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
        // Sizes and bodies of messages never asked for are no part of the download.
        s.on("UID FETCH", {"* 3 FETCH (UID 3 RFC822.SIZE 60)", "* 2 FETCH (UID 2 RFC822.SIZE 60)",
                           "* 1 FETCH (UID 1 RFC822.SIZE 60)", "* 4 FETCH (UID 500000 RFC822.SIZE 60)", "$TAG OK"});
        if (c.bodies_fail) {
            s.on("UID FETCH", {"$TAG NO [UNAVAILABLE] no bodies now"});
        } else {
            s.on_raw("UID FETCH", bodies_of({3, 2, 1, 500000}));
            s.on("LOGOUT", {"* BYE", "$TAG OK"});
        }
        Account account = h.account(s.port());

        const Download d = run_download(h, account);
        ASSERT_TRUE(d.outcome.ok()) << d.outcome.error().text() << "\n" << s.received_text();
        EXPECT_TRUE(d.outcome->completed);
        EXPECT_EQ(d.outcome->skipped_batches, 1u);
        EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
        EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
        EXPECT_EQ(d.events, (std::vector<std::string>{"previews 0/3", "previews 3/3", "bodies 0/3", "bodies 3/3"}));
        EXPECT_EQ(bodies_cached(h), c.with_body);
        if (!c.previews_fail) {
            for (std::uint32_t uid : {1u, 2u, 3u}) EXPECT_TRUE(h.cached("INBOX", uid)) << uid;
        }
    }
}

// Three messages of 8 MiB each: three body batches of one message, fetched
// on the folder's connection. A batch that fails drops that connection and
// the next batch signs in again; a reconnection that finds another
// UIDVALIDITY ends the download before anything of the new folder is stored.
TEST(OfflineDownload, BodyBatchesShareTheFolderConnectionAndReconnectOnlyAfterAFailure) {
    const std::string eight_mib = std::to_string(8 * 1024 * 1024);
    struct Case {
        const char* what;
        enum { None, Refused, Cut, Recreated } middle;
        std::size_t connections;
        std::uint64_t skipped;
        std::set<std::uint32_t> with_body;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"every batch succeeds", Case::None, 2, 0, {1, 2, 3}, false},
        {"the server refuses the middle batch", Case::Refused, 3, 1, {1, 3}, false},
        {"the connection breaks inside the middle batch", Case::Cut, 3, 1, {1, 3}, false},
        {"the folder was recreated before the reconnection", Case::Recreated, 3, 1, {3}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        commands::testing::MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        list_then_open_inbox(s, "1 2 3");
        s.on("UID FETCH", {preview_of(3), preview_of(2), preview_of(1), "$TAG OK"});
        s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
        s.on("UID FETCH", {"* 3 FETCH (UID 3 RFC822.SIZE " + eight_mib + ")", "* 2 FETCH (UID 2 RFC822.SIZE " +
                           eight_mib + ")", "* 1 FETCH (UID 1 RFC822.SIZE " + eight_mib + ")", "$TAG OK"});
        s.on_raw("UID FETCH 3 ", bodies_of({3}));
        switch (c.middle) {
            case Case::None:
                s.on_raw("UID FETCH 2 ", bodies_of({2}));
                break;
            case Case::Refused:
                s.on("UID FETCH 2 ", {"$TAG NO [UNAVAILABLE] not now"});
                open_inbox(s);
                break;
            case Case::Cut:
                s.on_raw("UID FETCH 2 ", "* 2 FETCH (UID 2 FLAGS () BODY[] {500}\r\nFrom: ann", Server::After::Close);
                open_inbox(s);
                break;
            case Case::Recreated:
                s.on("UID FETCH 2 ", {"$TAG NO [UNAVAILABLE] not now"});
                open_inbox(s, "8");
                break;
        }
        if (c.middle != Case::Recreated) {
            s.on_raw("UID FETCH 1 ", bodies_of({1}));
            s.on("LOGOUT", {"* BYE", "$TAG OK"});
        }
        Account account = h.account(s.port());

        const std::string before = store_settings(*h.db);
        std::string during;
        const Download d = run_download(h, account, [&](const std::string& event, std::atomic<bool>&) {
            // A look at the store from outside the runtime while the download waits at its event.
            if (event == "bodies 0/3") std::thread([&] { during = store_settings(*h.db); }).join();
        });
        EXPECT_EQ(d.outcome.ok(), !c.fails) << (d.outcome.ok() ? "" : d.outcome.error().text());
        EXPECT_EQ(during, "0 1 0 64 -2048 ") << "the download paces the store";
        EXPECT_EQ(store_settings(*h.db), before) << "a download that ended, failed or not, restores the store";
        if (d.outcome.ok()) {
            EXPECT_TRUE(d.outcome->completed);
            EXPECT_EQ(d.outcome->skipped_batches, c.skipped);
            EXPECT_EQ(d.events.back(), "bodies 3/3");
        }
        EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
        EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
        EXPECT_EQ(s.connections(), c.connections) << s.received_text();
        EXPECT_EQ(bodies_cached(h), c.with_body);
    }
}

// INBOX with three mails of 8 MiB each: listed, previewed and sized, so
// that each body comes in a batch of its own.
void script_three_large_mails(Server& s) {
    const std::string eight_mib = std::to_string(8 * 1024 * 1024);
    list_then_open_inbox(s, "1 2 3");
    s.on("UID FETCH", {preview_of(3), preview_of(2), preview_of(1), "$TAG OK"});
    s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
    s.on("UID FETCH", {"* 3 FETCH (UID 3 RFC822.SIZE " + eight_mib + ")", "* 2 FETCH (UID 2 RFC822.SIZE " + eight_mib +
                       ")", "* 1 FETCH (UID 1 RFC822.SIZE " + eight_mib + ")", "$TAG OK"});
}

// Each batch is stored while the next one comes: a store that fails ends
// the download with its error once that transfer is in, and the batches
// stored before it stay.
TEST(OfflineDownload, ABatchThatCannotBeStoredEndsTheDownloadWithItsError) {
    commands::testing::MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    script_three_large_mails(s);
    s.on_raw("UID FETCH 3 ", bodies_of({3}));
    s.on_raw("UID FETCH 2 ", bodies_of({2}));
    s.on_raw("UID FETCH 1 ", bodies_of({1}));
    Account account = h.account(s.port());
    ASSERT_TRUE(h.db->with_connection([](storage::Connection& c) {
                      return c.execute_batch("CREATE TRIGGER refuse_two BEFORE UPDATE OF body_cached_at ON emails_cache "
                                             "WHEN NEW.uid = 2 AND NEW.body_cached_at IS NOT NULL "
                                             "BEGIN SELECT RAISE(ABORT, 'disk refused'); END;");
                  }).ok());
    const std::string before = store_settings(*h.db);

    const Download d = run_download(h, account);
    ASSERT_FALSE(d.outcome.ok()) << "a failed store is not a finished download";
    EXPECT_NE(d.outcome.error().text().find("disk refused"), std::string::npos) << d.outcome.error().text();
    EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    EXPECT_EQ(bodies_cached(h), (std::set<std::uint32_t>{3}));
    EXPECT_EQ(d.events.back(), "bodies 1/3");
    EXPECT_EQ(store_settings(*h.db), before);
}

// A cancel asked once the first batch is in asks for no further batch and
// signs out of the folder's connection. The next batch was already on its
// way (each batch is fetched while the one before is stored): it is kept.
TEST(OfflineDownload, ACancelDuringTheBodiesActsAtTheNextBatch) {
    commands::testing::MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    script_three_large_mails(s);
    s.on_raw("UID FETCH 3 ", bodies_of({3}));
    s.on_raw("UID FETCH 2 ", bodies_of({2}));
    s.on("LOGOUT", {"* BYE", "$TAG OK"});
    Account account = h.account(s.port());

    const Download d = run_download(h, account, [](const std::string& event, std::atomic<bool>& cancel) {
        if (event == "bodies 1/3") cancel = true;
    });
    ASSERT_TRUE(d.outcome.ok()) << d.outcome.error().text();
    EXPECT_FALSE(d.outcome->completed);
    EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    EXPECT_EQ(bodies_cached(h), (std::set<std::uint32_t>{2, 3}));
    EXPECT_EQ(d.events.back(), "bodies 2/3");
}

}  // namespace
}  // namespace velta::mail

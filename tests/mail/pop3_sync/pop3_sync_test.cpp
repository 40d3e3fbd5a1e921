// The download run against the scripted server with an in-memory store:
// newest first and 200 a run, duplicates, the deletion rules, failures that
// delete nothing, messages that keep failing, the lock and the poll.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/ui_language.h"
#include "mail/pop3_sync/pop3_account_lock.h"
#include "mail/pop3_sync/pop3_poll.h"
#include "mail/pop3_sync/pop3_sync_if_due.h"
#include "mail/pop3_sync/pop3_sync_inbox.h"
#include "support/log_capture.h"
#include "support/fake_imap_server.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"

namespace velta::pop3 {
namespace {

using namespace std::chrono_literals;
using Server = test::FakeImapServer;
// Runs the download, the poll and the due check against a scripted server and a store in memory,
// under a clock that moves only when a test moves it. A Harness owns these parts; server() scripts
// the greeting, sign-in and listing, the test adds the replies for RETR, DELE and QUIT, and the
// server's record of commands then shows whether the run asked for anything else. Failure counts
// sit in the Harness because they have to outlast a run. Locks and last-sync stamps are kept per
// account id for the whole process, so tests that use them pick ids of their own.
constexpr std::int64_t kDay = 86400;

// Keeps the unique ids, uids and import times and drops the message text, since these tests look
// at what is fetched and in which order. The fields are set directly to prepare earlier runs or
// faults.
struct MemoryStore final : Pop3Store {
    storage::Pop3UidlMap rows;
    std::vector<std::string> imported;  // unique ids, in import order
    std::uint32_t next_uid = 1;
    std::optional<std::string> fail_import_of;
    std::vector<std::string> automatic_ids;

    Result<storage::Pop3UidlMap> known() override { return rows; }
    Result<ImportedMessage> import(std::string_view uidl, const std::string&, std::int64_t now) override {
        // Fails before anything is recorded, so the refused message stays unknown and the next run
        // tries it again.
        if (fail_import_of && *fail_import_of == uidl) return AppError::database("disk full");
        rows[std::string(uidl)] = {next_uid, now};
        imported.emplace_back(uidl);
        const bool automatic = std::find(automatic_ids.begin(), automatic_ids.end(), uidl) != automatic_ids.end();
        // The increment comes after the value is taken, so the caller gets the same uid that was
        // put into rows above.
        return ImportedMessage{next_uid++, automatic};
    }
    Result<> forget_except(const std::unordered_set<std::string>& keep) override {
        // Drops each row whose id is not in the set; with an empty set nothing remains.
        std::erase_if(rows, [&](const auto& r) { return !keep.contains(r.first); });
        return ok();
    }
};

struct Harness {
    test::IoLoop loop;
    // The store's work, as in the program. Declared after the loop, so it is
    // joined first: a job ending on it hands its answer to the loop's strand.
    asio::thread_pool pool{1};
    test::ManualClock clock;
    tls::ConnectionContext ctx;
    MemoryStore store;
    // Handed to the runs by pointer, so failures of the same message add up from one run to the
    // next.
    Pop3FailureCounts failures;
    Account account;

    Harness() {
        set_ui_language(UiLanguage::English);
        ctx.clock = &clock;
        ctx.anchors = *tls::TrustAnchors::from_pem(test::test_certs().ca.cert_pem);
        ctx.pins = std::make_shared<tls::MemoryPinStore>();
        clock.set_system_now(SystemTime(std::chrono::seconds(1'700'000'000)));
        account.id = "pop-acc";
        account.email = "me@test.local";
        account.imap_host = "localhost";
        account.imap_security = Security::Ssl;
    }
    std::int64_t now() const { return clock.unix_seconds(); }

    // A server listing `ids` as messages 1..n, signed in and answering UIDL.
    std::unique_ptr<Server> server(const std::vector<std::string>& ids) {
        auto s = std::make_unique<Server>(loop.executor(), Server::Mode::Tls);
        s->untagged().greeting("+OK ready").on("USER", {"+OK"}).on("PASS", {"+OK"});
        std::string listing = "+OK\r\n";
        // POP3 numbers messages from 1, in listing order; with ids() the message number n and the
        // id "un" therefore agree.
        for (std::size_t i = 0; i < ids.size(); ++i) listing += std::to_string(i + 1) + " " + ids[i] + "\r\n";
        // The lone dot ends the multi-line reply. Without it the client would go on waiting for
        // more lines.
        s->on_raw("UIDL", listing + ".\r\n");
        account.imap_port = s->port();
        return s;
    }
    static void retr(Server& s, std::size_t n) {
        s.on_raw("RETR " + std::to_string(n), "+OK\r\nSubject: m" + std::to_string(n) + "\r\n\r\nbody\r\n.\r\n");
    }
    // Adds the pool's executor, so store work runs off the loop's thread. The settings are taken
    // by value, so the caller's copy does not change.
    Pop3SyncSettings on_pool(Pop3SyncSettings settings = {}) {
        settings.blocking = pool.get_executor();
        return settings;
    }
    Result<Pop3SyncStats> run() {
        Pop3SyncSettings settings;
        settings.failures = &failures;
        return loop.run(pop3_sync_inbox(ctx, store, account, LoginSecret::password("pw"), on_pool(settings)));
    }
};

std::vector<std::string> ids(std::size_t n, const std::string& prefix = "u") {
    std::vector<std::string> out;
    for (std::size_t i = 1; i <= n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// Leaves out the sign-in lines, so a test can look at the commands that concern the messages.
std::vector<std::string> sent_commands(const Server& s) {
    std::vector<std::string> out;
    for (const auto& l : s.received())
        if (!l.starts_with("USER") && !l.starts_with("PASS")) out.push_back(l);
    return out;
}

// With 201 listed, messages 201 down to 2 are fetched, u1 stays behind and more is set. With
// exactly 200 nothing is left, so more stays false.
TEST(Pop3Sync, NewestFirstAndTwoHundredARun) {
    struct Case {
        std::size_t listed;
        std::size_t taken;
        bool more;
    } cases[] = {{0, 0, false}, {3, 3, false}, {200, 200, false}, {201, 200, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed);
        Harness h;
        h.store.rows["gone"] = {99, 0};  // no longer on the server
        auto s = h.server(ids(c.listed));
        // For an empty listing the bounds are equal and nothing is scripted, so the unsigned
        // counter never goes below zero.
        for (std::size_t n = c.listed; n > c.listed - c.taken; --n) Harness::retr(*s, n);
        s->on("QUIT", {"+OK bye"});
        auto r = h.run();
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(*r, (Pop3SyncStats{c.taken, 0, 0, c.more}));
        ASSERT_EQ(h.store.imported.size(), c.taken);
        if (c.taken > 0) {
            EXPECT_EQ(h.store.imported.front(), "u" + std::to_string(c.listed));  // listed last, fetched first
            EXPECT_EQ(h.store.imported.back(), "u" + std::to_string(c.listed - c.taken + 1));
        }
        // An id the server no longer lists is forgotten, even in a run that downloads nothing.
        EXPECT_FALSE(h.store.rows.contains("gone"));
        EXPECT_EQ(h.store.rows.size(), c.taken);
        // No step left means that every scripted command came, and nothing unexpected means that
        // no other did; together they fix the whole conversation.
        EXPECT_EQ(s->steps_left(), 0u);
        EXPECT_TRUE(s->unexpected().empty());
    }
}

TEST(Pop3Sync, BacklogComesInOverSeveralRuns) {
    Harness h;
    const auto all = ids(450);
    std::vector<std::pair<std::uint64_t, bool>> runs;
    for (int run = 0; run < 3; ++run) {
        auto s = h.server(all);
        // The newest go first, so what remains is always messages 1 to left. The runs take 450 to
        // 251, then 250 to 51, then 50 to 1.
        std::size_t left = 450 - h.store.rows.size();
        std::size_t take = std::min<std::size_t>(left, 200);
        for (std::size_t n = left; n > left - take; --n) Harness::retr(*s, n);
        s->on("QUIT", {"+OK"});
        auto r = h.run();
        ASSERT_TRUE(r.ok()) << r.error().text();
        runs.emplace_back(r->new_count, r->more);
    }
    EXPECT_EQ(runs, (std::vector<std::pair<std::uint64_t, bool>>{{200, true}, {200, true}, {50, false}}));
    EXPECT_EQ(h.store.rows.size(), 450u);
}

TEST(Pop3Sync, DuplicateUniqueIdsAreImportedOnce) {
    Harness h;
    // "a" is listed as messages 1 and 3. Only its first entry counts, so the run fetches 2 and
    // then 1, and RETR 3 has no scripted reply.
    auto s = h.server({"a", "b", "a"});
    Harness::retr(*s, 2);
    Harness::retr(*s, 1);  // the first entry of "a", never the third
    s->on("QUIT", {"+OK"});
    auto r = h.run();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(h.store.imported, (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(s->unexpected().empty()) << s->received_text();
}

TEST(Pop3Sync, DeletionRules) {
    struct Case {
        const char* what;
        Pop3Options options;
        std::int64_t old_age;  // seconds since the known message "old" came down
        std::vector<std::string> dele;
    } cases[] = {
        {"leave on the server", {true, std::nullopt}, 400 * kDay, {}},
        {"leave false: the old one and the new one", {false, std::nullopt}, 0, {"DELE 1", "DELE 2"}},
        {"after 0 days: the new one in its own run", {true, 0u}, 0, {"DELE 1", "DELE 2"}},
        {"after 14 days, one second short", {true, 14u}, 14 * kDay - 1, {}},
        {"after 14 days, reached", {true, 14u}, 14 * kDay, {"DELE 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.account.pop3 = c.options;
        // The age counts from the time recorded at download. With a limit of 14 days, 1209600
        // seconds are enough to delete and 1209599 are not.
        h.store.rows["old"] = {1, h.now() - c.old_age};
        auto s = h.server({"old", "new"});
        // Only message 2 is new; "old" is already known and must not be fetched again.
        Harness::retr(*s, 2);
        for (const auto& d : c.dele) s->on(d, {"+OK"});
        s->on("QUIT", {"+OK"});
        auto r = h.run();
        ASSERT_TRUE(r.ok()) << r.error().text();
        std::vector<std::string> deles;
        for (const auto& l : sent_commands(*s))
            if (l.starts_with("DELE")) deles.push_back(l);
        EXPECT_EQ(deles, c.dele);
        EXPECT_EQ(r->deleted_count, c.dele.size());
        // Two ids are known after the download, and each deletion takes one away.
        EXPECT_EQ(h.store.rows.size(), 2 - c.dele.size());  // deleted ids are forgotten
    }
}

TEST(Pop3Sync, MessagesLeftByTheRunLimitAreNeverDeleted) {
    Harness h;
    h.account.pop3.leave_on_server = false;
    auto s = h.server(ids(201));
    for (std::size_t n = 201; n > 1; --n) Harness::retr(*s, n);
    // Message 1 was not fetched, so DELE 1 has no reply here and would show up among the
    // unexpected commands.
    for (std::size_t n = 2; n <= 201; ++n) s->on("DELE " + std::to_string(n), {"+OK"});
    s->on("QUIT", {"+OK"});
    auto r = h.run();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->deleted_count, 200u);
    EXPECT_TRUE(r->more);
    EXPECT_TRUE(s->unexpected().empty());
}

TEST(Pop3Sync, FailuresDeleteNothingAndSendNoQuit) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> script;  // after UIDL
        std::string error;  // "" for any: a closed link reads as closed or reset
        std::size_t imported;
        bool close_after_script = false;
    } cases[] = {
        {"third RETR refused",
         {{"RETR 4", "+OK\r\na\r\n.\r\n"}, {"RETR 3", "+OK\r\nb\r\n.\r\n"}, {"RETR 2", "-ERR gone\r\n"}},
         "POP3: RETR refused: gone", 2},
        // The next message was asked for before this one was stored.
        {"closed right after the second message",
         {{"RETR 4", "+OK\r\na\r\n.\r\n"}, {"RETR 3", "+OK\r\nb\r\n.\r\n"}}, "", 2, true},
        {"DELE refused after two",
         {{"RETR 4", "+OK\r\na\r\n.\r\n"}, {"RETR 3", "+OK\r\nb\r\n.\r\n"}, {"RETR 2", "+OK\r\nc\r\n.\r\n"},
          {"RETR 1", "+OK\r\nd\r\n.\r\n"}, {"DELE 1", "+OK\r\n"}, {"DELE 2", "+OK\r\n"}, {"DELE 3", "-ERR no\r\n"}},
         "POP3: DELE refused: no", 4},
        {"UIDL refused", {}, "POP3: UIDL refused: no", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        // With deletion on, each stored message would be due, so missing deletions are caused by
        // the failure.
        h.account.pop3.leave_on_server = false;
        std::unique_ptr<Server> s;
        // An empty script stands for the refused UIDL, which needs a server built by hand, because
        // server() always answers the listing with success.
        if (c.script.empty()) {
            s = std::make_unique<Server>(h.loop.executor(), Server::Mode::Tls);
            s->untagged().greeting("+OK").on("USER", {"+OK"}).on("PASS", {"+OK"}).on("UIDL", {"-ERR no"});
            h.account.imap_port = s->port();
        } else {
            s = h.server(ids(4));
            for (std::size_t i = 0; i < c.script.size(); ++i) {
                const bool last = i + 1 == c.script.size();
                // The close hangs on the last scripted reply, so that message still arrives whole
                // before the link drops.
                s->on_raw(c.script[i].first, c.script[i].second,
                          last && c.close_after_script ? Server::After::Close : Server::After::Nothing);
            }
        }
        // Scripted even though it must not come, so a wrongly sent QUIT would get a normal answer
        // and be caught in the received lines below.
        s->on("QUIT", {"+OK"});
        auto r = h.run();
        ASSERT_FALSE(r.ok());
        if (!c.error.empty()) {
            EXPECT_EQ(r.error().text(), c.error);
        }
        EXPECT_EQ(h.store.imported.size(), c.imported);
        // This includes the refused DELE: the server accepted DELE 1 and DELE 2, but POP3 removes
        // marked messages only after QUIT, so without it all four are still there and all four ids
        // have to stay known. Forgetting them would bring the mail down twice.
        EXPECT_EQ(h.store.rows.size(), c.imported);  // what came down stays recorded
        for (const auto& l : s->received()) EXPECT_NE(l, "QUIT");
    }
}

// Batches stored on a pool thread while the next ones come down: all in
// order, and a refusal inside a later batch keeps everything before it,
// records nothing after it, deletes nothing and sends no QUIT.
TEST(Pop3Sync, StoringOnAPoolWhileTheNextMessagesComeDown) {
    struct Case {
        const char* what;
        std::size_t refused;  // 0 for none
        std::size_t imported;
    } cases[] = {{"every message", 0, 40}, {"the twentieth refused", 21, 19}};
    // Messages come down from 40 to 1. The refusal at 21 is the twentieth request, so 40 to 22,
    // which is 19 messages, are stored before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.account.pop3.leave_on_server = false;
        auto s = h.server(ids(40));
        for (std::size_t n = 40; n >= 1; --n) {
            if (n == c.refused) {
                s->on_raw("RETR " + std::to_string(n), "-ERR gone\r\n");
                // The run has to end at the refusal, so nothing is scripted beyond it.
                break;
            }
            Harness::retr(*s, n);
        }
        if (!c.refused) {
            for (std::size_t n = 1; n <= 40; ++n) s->on("DELE " + std::to_string(n), {"+OK"});
            s->on("QUIT", {"+OK"});
        }
        auto r = h.run();
        ASSERT_EQ(r.ok(), c.refused == 0) << (r.ok() ? "" : r.error().text());
        ASSERT_EQ(h.store.imported.size(), c.imported);
        // The order of the imports must not depend on how the pool and the network happen to
        // interleave.
        for (std::size_t i = 0; i < c.imported; ++i) EXPECT_EQ(h.store.imported[i], "u" + std::to_string(40 - i));
        if (c.refused) {
            EXPECT_EQ(h.store.rows.size(), c.imported);  // each stored one recorded, no other
            EXPECT_EQ(r.error().text(), "POP3: RETR refused: gone");
            for (const auto& l : s->received()) {
                EXPECT_NE(l, "QUIT");
                EXPECT_FALSE(l.starts_with("DELE"));
            }
        } else {
            EXPECT_EQ(r->deleted_count, 40u);
            EXPECT_TRUE(h.store.rows.empty());  // deleted after QUIT, so forgotten
            EXPECT_TRUE(s->unexpected().empty()) << s->received_text();
        }
    }
}

// The first three runs fail at the same message, and the fourth leaves it out and goes on with the
// rest.
TEST(Pop3Sync, AMessageThatKeepsFailingIsPassedOver) {
    enum class Fault { TooLarge, Refused, ImportFails };
    struct Case {
        const char* what;
        Fault fault;
    } cases[] = {{"over the size limit", Fault::TooLarge},
                 {"RETR refused", Fault::Refused},
                 {"import fails", Fault::ImportFails}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.account.pop3.leave_on_server = false;
        // The fault sits in u3, the newest message and so the first one fetched; until it is
        // passed over it blocks all the others.
        if (c.fault == Fault::ImportFails) h.store.fail_import_of = "u3";
        const std::string big = "+OK\r\n" + std::string(100, 'x') + "\r\n.\r\n";
        Pop3SyncSettings settings;
        // The same counts go into all four runs. With fresh ones each time the message would never
        // be given up.
        settings.failures = &h.failures;
        // 64 bytes is less than the 100 of the big reply but more than the small messages retr()
        // scripts, so only message 3 is too large.
        settings.limits.retr = 64;
        for (int run = 0; run < 3; ++run) {
            auto s = h.server(ids(3));
            if (c.fault == Fault::TooLarge) s->on_raw("RETR 3", big);
            else if (c.fault == Fault::Refused) s->on("RETR 3", {"-ERR cannot read this message"});
            else Harness::retr(*s, 3);
            auto r = h.loop.run(pop3_sync_inbox(h.ctx, h.store, h.account, LoginSecret::password("pw"), h.on_pool(settings)));
            ASSERT_FALSE(r.ok());  // every run still ends at the same place
            EXPECT_TRUE(h.store.imported.empty());
        }
        // No RETR 3 and no DELE 3 in this script: either of them would be reported as unexpected.
        auto s = h.server(ids(3));
        Harness::retr(*s, 2);
        Harness::retr(*s, 1);
        s->on("DELE 1", {"+OK"}).on("DELE 2", {"+OK"}).on("QUIT", {"+OK"});
        auto r = h.loop.run(pop3_sync_inbox(h.ctx, h.store, h.account, LoginSecret::password("pw"), h.on_pool(settings)));
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(h.store.imported, (std::vector<std::string>{"u2", "u1"}));
        // Kept on the server: it is never deleted while it was not downloaded.
        EXPECT_EQ(r->deleted_count, 2u);
        EXPECT_TRUE(s->unexpected().empty()) << s->received_text();
    }
}

TEST(Pop3Sync, AutomaticMailIsCountedApart) {
    Harness h;
    h.store.automatic_ids = {"receipt"};
    auto s = h.server({"plain", "receipt"});
    Harness::retr(*s, 2);
    Harness::retr(*s, 1);
    s->on("QUIT", {"+OK"});
    auto r = h.run();
    ASSERT_TRUE(r.ok()) << r.error().text();
    // Both messages are imported, but new_count covers only the plain one; the automatic one has
    // its own counter.
    EXPECT_EQ(*r, (Pop3SyncStats{1, 1, 0, false}));
}

TEST(Pop3AccountLock, OneMutexPerAccountForTheProcess) {
    auto a = pop3_account_lock("lock-a");
    EXPECT_EQ(a, pop3_account_lock("lock-a"));
    EXPECT_NE(a, pop3_account_lock("lock-b"));
    EXPECT_TRUE(a->try_lock().has_value());  // a fresh entry is unlocked
}

TEST(Pop3Poll, WaitsForTheLockAndStampsASuccess) {
    Harness h;
    h.account.id = "poll-wait";
    auto s = h.server({"x"});
    Harness::retr(*s, 1);
    s->on("QUIT", {"+OK"});
    // The test holds the lock itself, as a running poll of the same account would.
    auto held = pop3_account_lock(h.account.id)->try_lock();
    ASSERT_TRUE(held);
    std::optional<Result<Pop3SyncStats>> slot;
    auto creds = []() -> Task<Result<LoginSecret>> { co_return LoginSecret::password("pw"); };
    h.loop.start(pop3_poll_task(h.ctx, h.store, h.account, creds, h.on_pool()), slot);
    // Enough turns of the loop for the poll to connect if it did not wait for the lock.
    for (int i = 0; i < 50; ++i) h.loop.turn();
    EXPECT_FALSE(slot);
    EXPECT_FALSE(s->connected());  // no network work before the lock
    held->unlock();
    h.loop.turn_until([&] { return slot.has_value(); });
    ASSERT_TRUE(slot && slot->ok()) << (slot ? slot->error().text() : "not ended");
    // The manual clock has not moved since the start, so the stamp can be compared for equality.
    EXPECT_EQ(pop3_last_sync(h.account.id), h.clock.steady_now());
}

TEST(Pop3Poll, FailuresLeaveTheStampAndReleaseTheLock) {
    Harness h;
    h.account.id = "poll-fail";
    const SteadyTime before = h.clock.steady_now();
    pop3_set_last_sync(h.account.id, before);
    // Moved on so that a stamp written by mistake would differ from the one set before.
    h.clock.advance(10s);
    struct Case {
        const char* what;
        bool credentials_fail;
    } cases[] = {{"credentials missing", true}, {"download refused", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = h.server({});
        // Replaces the greeting scripted by server(), so the second case fails at the very start
        // of the session.
        s->greeting("-ERR closed");
        auto creds = [&c]() -> Task<Result<LoginSecret>> {
            if (c.credentials_fail) co_return AppError::message("no password");
            co_return LoginSecret::password("pw");
        };
        auto r = h.loop.run(pop3_poll_task(h.ctx, h.store, h.account, creds, h.on_pool()));
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(pop3_last_sync(h.account.id), before);
        // The guard is a temporary and lets go of the lock at the end of the statement; the poll
        // of the next round needs it free.
        EXPECT_TRUE(pop3_account_lock(h.account.id)->try_lock().has_value());
    }
}

TEST(Pop3SyncIfDue, AMinuteBetweenDownloadsAndFailuresOnlyLogged) {
    Harness h;
    h.account.id = "if-due";
    pop3_set_last_sync(h.account.id, h.clock.steady_now());
    // At 59 seconds nothing happens, not even a connection; one second later the full minute is
    // reached and the download runs.
    h.clock.advance(59s);
    {
        auto s = h.server({"a"});
        auto skipped = h.loop.run(pop3_sync_if_due(h.ctx, h.store, h.account, LoginSecret::password("pw"), h.on_pool()));
        EXPECT_FALSE(skipped);
        EXPECT_FALSE(s->connected());  // a poll ended less than a minute ago
    }
    h.clock.advance(1s);
    {
        auto s = h.server({"a"});
        Harness::retr(*s, 1);
        s->on("QUIT", {"+OK"});
        auto ran = h.loop.run(pop3_sync_if_due(h.ctx, h.store, h.account, LoginSecret::password("pw"), h.on_pool()));
        ASSERT_TRUE(ran);
        EXPECT_EQ(ran->new_count, 1u);
        EXPECT_EQ(pop3_last_sync(h.account.id), h.clock.steady_now());
    }
    h.clock.advance(60s);
    const SteadyTime stamped = *pop3_last_sync(h.account.id);
    auto& logs = test::LogCapture::get();
    // Only lines logged after this point are searched, so output of earlier tests cannot match.
    const std::size_t mark = logs.mark();
    auto s = h.server({});
    s->greeting("-ERR down");
    auto failed = h.loop.run(pop3_sync_if_due(h.ctx, h.store, h.account, LoginSecret::password("pw"), h.on_pool()));
    // A failure gives the same empty result as a download that was not due; only the log tells
    // them apart.
    EXPECT_FALSE(failed);
    EXPECT_EQ(pop3_last_sync(h.account.id), stamped);
    // The log line is in French although the UI language is English, while the error text inside
    // it follows the UI language.
    EXPECT_NE(logs.since(mark).find("relève POP3 impossible pour me@test.local : POP3: greeting refused: down"),
              std::string::npos)
        << logs.since(mark);
    EXPECT_TRUE(pop3_account_lock(h.account.id)->try_lock().has_value());
}

TEST(Pop3Poll, CancellingReleasesTheLockAtOnce) {
    using namespace asio::experimental::awaitable_operators;
    Harness h;
    h.account.id = "poll-cancel";
    auto s = std::make_unique<Server>(h.loop.executor(), Server::Mode::Tls);
    // The server takes the connection and says nothing, which leaves the poll waiting for the
    // greeting with the lock held.
    s->untagged().silent();
    h.account.imap_port = s->port();
    auto creds = []() -> Task<Result<LoginSecret>> { co_return LoginSecret::password("pw"); };
    auto race = [&]() -> Task<bool> {
        // The operator ends with whichever side finishes first and cancels the other. Index 0
        // would mean that the poll ended by itself, index 1 that the sleep did.
        auto v = co_await (pop3_poll_task(h.ctx, h.store, h.account, creds, h.on_pool()) || h.clock.sleep_for(1s));
        co_return v.index() == 0;
    };
    std::optional<bool> slot;
    h.loop.start(race(), slot);
    h.loop.turn_until([&] { return s->connected(); });
    for (int i = 0; i < 50; ++i) h.loop.turn();
    // Shows that the poll really holds the lock; otherwise finding it free at the end would prove
    // nothing.
    EXPECT_FALSE(pop3_account_lock(h.account.id)->try_lock().has_value());  // held by the poll
    // Ends the sleep and so cancels the poll, with no real second spent waiting.
    h.clock.advance(1s);
    h.loop.turn_until([&] { return slot.has_value(); });
    ASSERT_TRUE(slot);
    EXPECT_FALSE(*slot);
    // The operator waits for the cancelled side to unwind before it returns, so the lock has to be
    // free by now and not at some later turn.
    EXPECT_TRUE(pop3_account_lock(h.account.id)->try_lock().has_value());
}

}  // namespace
}  // namespace velta::pop3

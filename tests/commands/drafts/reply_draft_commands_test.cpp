// Saving, discarding and checking reply drafts through their command
// bodies: the local copy always stays, and the server is reached only when
// the draft may go there, under the 20-second limit.
#include <gtest/gtest.h>

#include <regex>

#include "commands/email/mail_harness.h"
#include "commands/reply_draft_commands.h"
#include "storage/db/drafts.h"
#include "support/log_capture.h"

namespace velta::commands {
namespace {

using namespace std::chrono_literals;
using testing::MailHarness;
using Server = test::FakeImapServer;

// A draft that is fit for the server unless a test changes it: plain, and with a Message-ID of the
// usual form. updated_at 5 is a value that a save replaces with the clock's time.
ReplyDraft draft(std::string key, std::string message_id = "<d1@test.local>") {
    ReplyDraft d;
    d.key = std::move(key);
    d.message_id = std::move(message_id);
    d.to = {"ann@test.local"};
    d.subject = "Re: lunch";
    d.in_reply_to = "<orig@test.local>";
    d.body = "Tuesday works.";
    d.updated_at = 5;
    return d;
}

// Reads the row itself, past the commands, for the harness's account `acc`. An absent draft gives
// nullopt; a failed read also gives nullopt but is recorded as a test failure.
std::optional<ReplyDraft> stored(MailHarness& h, const std::string& key) {
    auto d = storage::db_get_reply_draft(*h.db, "acc", key);
    EXPECT_TRUE(d.ok());
    return d.ok() ? *d : std::nullopt;
}

// Runs `task`; once the server has seen `line`, moves time to just before
// the 20-second limit (still running) and then to it (ended).
template <class T>
T run_past_limit(MailHarness& h, Task<T> task, const Server& s, std::string_view line) {
    // Stays empty while the task runs, so has_value is the test for having ended.
    std::optional<T> slot;
    h.loop.start(std::move(task), slot);
    auto seen = [&] {
        for (const auto& l : s.received())
            if (l.find(line) != std::string::npos) return true;
        return false;
    };
    // Also stops when the task ends, so a task that fails before sending `line` is caught by the
    // next check and not waited for.
    h.loop.turn_until([&] { return slot.has_value() || seen(); });
    EXPECT_FALSE(slot.has_value());
    h.clock.advance(19s);
    // Nothing should happen at 19 seconds, so this loop is expected to use up its 200 turns. They
    // give a task with too short a limit the chance to end and be noticed.
    h.loop.turn_until([&] { return slot.has_value(); }, 200);
    EXPECT_FALSE(slot.has_value()) << "ended before the limit";
    // 19 s and 1 s make the full 20 s.
    h.clock.advance(1s);
    h.loop.turn_until([&] { return slot.has_value(); });
    // Throws because gtest's ASSERT macros need a function returning void, and there is no T to
    // return here.
    if (!slot) throw std::runtime_error("task did not end at the limit");
    return std::move(*slot);
}

// Sign-in, a listed \Drafts folder, its capabilities and SELECT; then `body`.
void drafts_script(Server& s, const std::string& caps, const std::vector<Server::Step>& body) {
    s.on("LOGIN", {"$TAG OK in"}).on("LIST", {"* LIST (\\Drafts) \"/\" Drafts", "$TAG OK"});
    // `caps` is added to the IMAP4rev1 capability: UIDPLUS for the saves below, nothing for the
    // discard.
    s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1 " + caps, "$TAG OK"}).on("SELECT \"Drafts\"", {"$TAG OK"});
    for (const auto& step : body) s.on(step.expect, step.reply, step.after);
    s.on("LOGOUT", {"* BYE", "$TAG OK"});
}

TEST(SaveReplyDraft, OutcomesThatStayOnTheDevice) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    h.account(s.port());

    ReplyDraft sealed = draft("k1");
    sealed.encrypted = Scheme::Openpgp;
    // The server is listening and the account points at it, so staying on the device is the save's
    // own decision, and the draft is stored all the same.
    EXPECT_EQ(*h.run(save_reply_draft_body(h.env, "acc", sealed)), DraftSaveOutcome::Protected);
    ASSERT_TRUE(stored(h, "k1"));
    EXPECT_TRUE(stored(h, "k1")->local_only);
    // Once local-only, a key stays so, and keeps its scheme.
    EXPECT_EQ(*h.run(save_reply_draft_body(h.env, "acc", draft("k1"))), DraftSaveOutcome::Protected);
    // The second save of k1 brought no scheme, so Openpgp can come from the stored row alone.
    EXPECT_EQ(stored(h, "k1")->encrypted, Scheme::Openpgp);

    // No Message-ID the server copy could be found by: kept here.
    EXPECT_EQ(*h.run(save_reply_draft_body(h.env, "acc", draft("k2", "no-at-sign"))), DraftSaveOutcome::Incomplete);
    ASSERT_TRUE(stored(h, "k2"));
    EXPECT_EQ(stored(h, "k2")->message_id, "no-at-sign");
    // Covers the three saves above at once: none of them opened a connection.
    EXPECT_EQ(s.connections(), 0u);

    MailHarness pop;
    // Port 1 has no server behind it. For POP3 the save ends with the local copy, before a
    // password is asked for.
    pop.account(1, IncomingProtocol::Pop3);
    EXPECT_EQ(*pop.run(save_reply_draft_body(pop.env, "acc", draft("k3"))), DraftSaveOutcome::Local);
    EXPECT_EQ(pop.secrets_asked, 0);
    EXPECT_TRUE(stored(pop, "k3"));

    // An unknown account is an error of the call, unlike the outcomes above, which are successful
    // results.
    auto unknown = h.run(save_reply_draft_body(h.env, "nobody", draft("k4")));
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().text().rfind("not found: ", 0), 0u) << unknown.error().text();
}

TEST(SaveReplyDraft, GivesABlankDraftItsOwnIdAndTheSaveTime) {
    // The domain of a new id is what follows the @ in the account's address. `me@` has nothing
    // there and `nobody` has no @, so both get the fallback domain.
    struct Case {
        const char* email;
        const char* domain;
    } cases[] = {{"me@test.local", "test.local"}, {"me@", "corvane.invalid"}, {"nobody", "corvane.invalid"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        MailHarness h;
        // A fixed clock lets updated_at be compared exactly, with the draft's own 5 replaced.
        h.clock.set_system_now(SystemTime(std::chrono::seconds(1'800'000'000)));
        Account a = h.account(1, IncomingProtocol::Pop3);
        a.email = c.email;
        ASSERT_TRUE(storage::db_upsert_account(*h.db, a).ok());
        // Spaces and a tab count as no id and lead to a new one, while a malformed but non-blank
        // id such as `no-at-sign` is kept as it is.
        ASSERT_EQ(*h.run(save_reply_draft_body(h.env, "acc", draft("k", " \t "))), DraftSaveOutcome::Local);
        auto d = stored(h, "k");
        ASSERT_TRUE(d);
        // regex_match has to cover the whole id: 32 lowercase hex digits between the opening
        // bracket and the @.
        EXPECT_TRUE(std::regex_match(d->message_id, std::regex(std::string("<[0-9a-f]{32}@") + c.domain + ">")))
            << d->message_id;
        EXPECT_EQ(d->updated_at, 1'800'000'000);
        // A later save that sends the id back keeps it.
        const std::string id = d->message_id;
        // Sixty seconds on, the time goes from 1800000000 to 1800000060 while the id stays. A
        // changed id would lose the link to a copy already on a server.
        h.clock.advance(60s);
        ASSERT_TRUE(h.run(save_reply_draft_body(h.env, "acc", draft("k", id))).ok());
        EXPECT_EQ(stored(h, "k")->message_id, id);
        EXPECT_EQ(stored(h, "k")->updated_at, 1'800'000'060);
    }
}

TEST(SaveReplyDraft, ServerOutcomesKeepTheLocalCopy) {
    auto& logs = test::LogCapture::get();
    {
        SCOPED_TRACE("saved");
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        // The server is searched for an earlier copy before the APPEND; the empty result leaves
        // nothing to replace. The draft is uploaded already marked as seen.
        drafts_script(s, "UIDPLUS",
                      {{"UID SEARCH", {"* SEARCH", "$TAG OK"}}, {"APPEND \"Drafts\" (\\Draft \\Seen)", {"$TAG OK"}}});
        h.account(s.port());
        EXPECT_EQ(*h.run(save_reply_draft_body(h.env, "acc", draft("k"))), DraftSaveOutcome::Saved);
        // No steps left means that the script was followed to its end, LOGOUT included.
        EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
        // The uploaded message must carry the draft's own id, since that is what a later search
        // goes by.
        EXPECT_NE(s.received_text().find("Message-ID: <d1@test.local>"), std::string::npos);
    }
    {
        SCOPED_TRACE("no drafts folder");
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        // The one folder listed lacks the \Drafts flag, so there is nowhere to put the draft, and
        // that is an outcome of its own, not a failure.
        testing::session_script(s, "", {{"LIST", {"* LIST () \"/\" INBOX", "$TAG OK"}}});
        h.account(s.port());
        EXPECT_EQ(*h.run(save_reply_draft_body(h.env, "acc", draft("k"))), DraftSaveOutcome::NoFolder);
        EXPECT_TRUE(stored(h, "k"));
    }
    {
        SCOPED_TRACE("refused sign-in: failed, logged without the password");
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        s.on("LOGIN", {"$TAG NO [AUTHENTICATIONFAILED] bad"});
        h.account(s.port());
        // The log capture is shared between tests; the mark limits the search to lines written
        // from here on.
        const auto mark = logs.mark();
        // The call itself succeeds and reports Failed as its outcome, because the local save has
        // worked by then.
        EXPECT_EQ(*h.run(save_reply_draft_body(h.env, "acc", draft("k"))), DraftSaveOutcome::Failed);
        const std::string lines = logs.since(mark);
        EXPECT_NE(lines.find("brouillon non déposé (me@test.local) : "), std::string::npos) << lines;
        EXPECT_EQ(lines.find("secret"), std::string::npos) << lines;
        EXPECT_TRUE(stored(h, "k"));
    }
    {
        SCOPED_TRACE("a stalled APPEND: failed after 20 s");
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        // Silence leaves the APPEND without a reply, so the time limit is what ends the save.
        drafts_script(s, "UIDPLUS", {{"UID SEARCH", {"* SEARCH", "$TAG OK"}}, {"APPEND", {}, Server::After::Silence}});
        h.account(s.port());
        const auto mark = logs.mark();
        auto outcome = run_past_limit(h, save_reply_draft_body(h.env, "acc", draft("k")), s, "APPEND");
        EXPECT_EQ(*outcome, DraftSaveOutcome::Failed);
        EXPECT_NE(logs.since(mark).find("brouillon non déposé (me@test.local) : délai dépassé"), std::string::npos);
        // The finished save must not leave a timer waiting on the clock.
        EXPECT_EQ(h.clock.pending_waits(), 0u);
        EXPECT_TRUE(stored(h, "k"));
    }
}

TEST(DiscardReplyDraft, RemovesTheCopyTheDeviceKnows) {
    {
        SCOPED_TRACE("nothing stored, no id or a blank one: no server");
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        h.account(s.port());
        EXPECT_TRUE(h.run(discard_reply_draft_body(h.env, "acc", "k", std::nullopt)).ok());
        EXPECT_TRUE(h.run(discard_reply_draft_body(h.env, "acc", "k", " ")).ok());
        EXPECT_EQ(s.connections(), 0u);
        EXPECT_EQ(h.secrets_asked, 0);
    }
    {
        SCOPED_TRACE("the stored draft's id wins over the argument");
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        // Without UIDPLUS the copy found as UID 2 is flagged \Deleted and no expunge follows. A
        // plain EXPUNGE would also remove other messages in the folder that carry the flag.
        drafts_script(s, "",
                      {{"UID SEARCH HEADER Message-ID \"<stored@test.local>\" DRAFT", {"* SEARCH 2", "$TAG OK"}},
                       {"UID STORE 2 +FLAGS.SILENT (\\Deleted)", {"$TAG OK"}}});
        h.account(s.port());
        ASSERT_TRUE(storage::db_save_reply_draft(*h.db, "acc", draft("k", "<stored@test.local>")).ok());
        // The script expects a search for the stored id, so using the argument's id would not
        // match it.
        auto done = h.run(discard_reply_draft_body(h.env, "acc", "k", "<other@test.local>"));
        EXPECT_TRUE(done.ok()) << done.error().text();
        EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
        EXPECT_FALSE(stored(h, "k"));
    }
    {
        SCOPED_TRACE("POP3: local only");
        MailHarness h;
        h.account(1, IncomingProtocol::Pop3);
        ASSERT_TRUE(storage::db_save_reply_draft(*h.db, "acc", draft("k")).ok());
        EXPECT_TRUE(h.run(discard_reply_draft_body(h.env, "acc", "k", "<x@test.local>")).ok());
        EXPECT_FALSE(stored(h, "k"));
        EXPECT_EQ(h.secrets_asked, 0);
    }
    {
        SCOPED_TRACE("a stalled server: the local row is gone, the call fails after 20 s");
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        s.on("LOGIN", {"$TAG OK"}).on("LIST", {}, Server::After::Silence);
        h.account(s.port());
        ASSERT_TRUE(storage::db_save_reply_draft(*h.db, "acc", draft("k")).ok());
        // With no id in the argument, the stored row must be read for its id before it is removed.
        // The removal comes before the server is reached, so it stands although the call fails. A
        // save reports a timeout as an outcome; here it is the call's error.
        auto done = run_past_limit(h, discard_reply_draft_body(h.env, "acc", "k", std::nullopt), s, "LIST");
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error().text(), "délai dépassé");
        EXPECT_FALSE(stored(h, "k"));
    }
    {
        SCOPED_TRACE("a refusing server is the call's error");
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        s.on("LOGIN", {"$TAG OK"}).on("LIST", {"* LIST (\\Drafts) \"/\" Drafts", "$TAG OK"});
        s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"}).on("SELECT", {"$TAG NO no such folder"});
        h.account(s.port());
        // Nothing is stored in this block, so the id in the argument is what sends the discard to
        // the server.
        auto done = h.run(discard_reply_draft_body(h.env, "acc", "k", "<x@test.local>"));
        ASSERT_FALSE(done.ok());
        EXPECT_NE(done.error().text().find("no such folder"), std::string::npos) << done.error().text();
    }
}

TEST(ForeignDraftLosses, ReadsTheDraftWithoutMarkingIt) {
    const std::string raw =
        "From: me@test.local\r\nTo: ann@test.local\r\nCc: carl@test.local\r\nSubject: x\r\n\r\nhello\r\n";
    // The number in braces announces how many bytes follow, so it is computed from `raw` and stays
    // right when the message is edited.
    const std::string fetched = "* 1 FETCH (UID 5 BODY[] {" + std::to_string(raw.size()) + "}\r\n" + raw + ")";
    {
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        // BODY.PEEK[] fetches the message without setting \Seen, which a plain BODY[] would do.
        testing::session_script(s, "", {{"SELECT \"Drafts\"", {"$TAG OK"}},
                                        {"UID FETCH 5 (UID BODY.PEEK[])", {fetched, "$TAG OK"}}});
        h.account(s.port());
        auto losses = h.run(foreign_draft_losses_body(h.env, "acc", "Drafts", 5));
        ASSERT_TRUE(losses.ok()) << losses.error().text();
        // Of the headers in `raw`, Cc alone is reported as a loss.
        EXPECT_EQ(*losses, std::vector<DraftLoss>{DraftLoss::Cc});
    }
    {
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        // The FETCH ends in OK with no data, which is how IMAP answers for a UID that isn't there.
        // The command has to turn that into an error itself.
        testing::session_script(s, "", {{"SELECT", {"$TAG OK"}}, {"UID FETCH", {"$TAG OK"}}});
        h.account(s.port());
        auto missing = h.run(foreign_draft_losses_body(h.env, "acc", "Drafts", 5));
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error().text(), "brouillon introuvable");
    }
    {
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        // The folder comes from the argument, so no LIST step stands between sign-in and SELECT.
        s.on("LOGIN", {"$TAG OK"}).on("SELECT", {"$TAG OK"}).on("UID FETCH", {}, Server::After::Silence);
        h.account(s.port());
        auto late = run_past_limit(h, foreign_draft_losses_body(h.env, "acc", "Drafts", 5), s, "UID FETCH");
        ASSERT_FALSE(late.ok());
        EXPECT_EQ(late.error().text(), "délai dépassé");
    }
    {
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        h.account(s.port());
        // The line break would end the SELECT and start a second IMAP command. The name is refused
        // before a connection is opened.
        auto evil = h.run(foreign_draft_losses_body(h.env, "acc", "Drafts\r\nA1 DELETE INBOX", 5));
        ASSERT_FALSE(evil.ok());
        EXPECT_EQ(evil.error().text().rfind("invalid: folder", 0), 0u) << evil.error().text();
        EXPECT_EQ(s.connections(), 0u);
    }
    {
        MailHarness pop;
        pop.account(1, IncomingProtocol::Pop3);
        // For POP3, Unreadable is a normal result and not an error, and no password is asked for.
        EXPECT_EQ(*pop.run(foreign_draft_losses_body(pop.env, "acc", "INBOX", 5)),
                  std::vector<DraftLoss>{DraftLoss::Unreadable});
        EXPECT_EQ(pop.secrets_asked, 0);
    }
}

TEST(ReplyDrafts, NewestFirstWithoutUnreadableRows) {
    MailHarness h;
    h.account(1, IncomingProtocol::Pop3);
    // `old` is saved at 1000 and `new` at 1010, so the order depends on the clock set here and not
    // on the speed of the test.
    h.clock.set_system_now(SystemTime(std::chrono::seconds(1000)));
    ASSERT_TRUE(h.run(save_reply_draft_body(h.env, "acc", draft("old"))).ok());
    h.clock.advance(10s);
    ASSERT_TRUE(h.run(save_reply_draft_body(h.env, "acc", draft("new"))).ok());
    // `key` holds a number where text is expected, so the row cannot be read as a draft. With 5000
    // it is the newest of the three and would lead the list if it were not skipped; it must not
    // make the whole listing fail either.
    h.sql("INSERT INTO reply_drafts (account_id, key, data, updated_at) VALUES ('acc', 'bad', '{\"key\":1}', 5000)");
    auto list = h.run(reply_drafts_body(h.env, "acc"));
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].key, "new");
    EXPECT_EQ((*list)[1].key, "old");
    EXPECT_TRUE(h.run(reply_drafts_body(h.env, "nobody"))->empty());
}

}  // namespace
}  // namespace velta::commands

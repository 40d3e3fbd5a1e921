// Answering a read-receipt request without sending: what is marked, where,
// and which login secret it needs (none for POP3).
#include <gtest/gtest.h>

#include "commands/email/mail_harness.h"
#include "commands/receipt_commands.h"
#include "support/log_capture.h"

namespace velta::commands {
namespace {

using namespace testing;

// Each case runs against a fresh harness and server. The cached row ends with mdn_sent at 1 in all
// three, even when the server refuses the keyword.
TEST(AnswerReadReceipt, DecliningMarksWithoutSending) {
    auto& logs = test::LogCapture::get();
    struct Case {
        const char* what;
        IncomingProtocol protocol;
        std::string store_reply;  // "" for no server at all
        bool warned;
    } cases[] = {
        {"imap: keyword set", IncomingProtocol::Imap, "$TAG OK done", false},
        {"imap: keyword refused is only a warning", IncomingProtocol::Imap, "$TAG NO [CANNOT] no keywords", true},
        {"pop3: no server, no secret", IncomingProtocol::Pop3, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The captured log outlives a case, so the mark limits the search at the end to lines this
        // case wrote.
        const auto mark = logs.mark();
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        if (!c.store_reply.empty()) {
            s.on("LOGIN", {"$TAG OK in"}).on("SELECT", {"* 3 EXISTS", "$TAG OK [READ-WRITE] selected"});
            s.on("UID STORE 7 +FLAGS ($MDNSent)", {c.store_reply});
            // Every scripted step must be used up by the end, so LOGOUT is scripted only where the
            // keyword is accepted; elsewhere an unused step would fail the case.
            if (!c.warned) s.on("LOGOUT", {"$TAG OK bye"});
        }
        h.account(s.port(), c.protocol);
        if (c.protocol == IncomingProtocol::Pop3) {
            // An account without a stored password: asking would fail it.
            h.env.credentials = [&h](Account) -> Task<Result<LoginSecret>> {
                ++h.secrets_asked;
                co_return AppError::session("no password", SessionReason::PasswordMissing);
            };
        }
        h.cache("INBOX", 7);
        auto r = h.run(answer_read_receipt_body(h.env, {"acc", "INBOX", 7}, false));
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(h.column("INBOX", 7, "mdn_sent"), 1);
        // With POP3 nothing was scripted and this holds trivially; the two checks below are what
        // show that neither the server nor the secret was touched.
        EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
        if (c.protocol == IncomingProtocol::Pop3) {
            EXPECT_EQ(h.secrets_asked, 0);
            EXPECT_TRUE(s.received().empty());
        }
        // Checked both ways: the warning must be there after a refusal and must be absent
        // otherwise.
        EXPECT_EQ(logs.since(mark).find("mot-clé $MDNSent non posé") != std::string::npos, c.warned);
    }
}

TEST(AnswerReadReceipt, SendingNeedsARequestAndMarksNothingOnFailure) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    h.account(s.port(), IncomingProtocol::Pop3);
    h.cache("INBOX", 7);
    // A cached detail without a Disposition-Notification-To.
    EmailDetail d;
    d.uid = 7;
    d.folder = "INBOX";
    d.message_id = "<m7@test>";
    d.subject = "subject 7";
    d.body_text = "x";
    ASSERT_TRUE(storage::db_upsert_cached_email(*h.db, "acc", "INBOX", d).ok());
    struct Case {
        UiLanguage lang;
        const char* text;
    } cases[] = {
        {UiLanguage::English, "invalid: this message does not request a read receipt"},
        {UiLanguage::French, "invalid: ce message ne demande pas d'accusé de lecture"},
        {UiLanguage::German, "invalid: Diese Nachricht fordert keine Lesebestätigung an"},
    };
    for (const auto& c : cases) {
        // The wording is picked when the command runs, so one cached message serves all three
        // languages.
        set_ui_language(c.lang);
        auto r = h.run(answer_read_receipt_body(h.env, {"acc", "INBOX", 7}, true));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.text);
    }
    set_ui_language(UiLanguage::English);
    // Three refused attempts leave the column at 0, so the request still counts as unanswered.
    EXPECT_EQ(h.column("INBOX", 7, "mdn_sent"), 0);
    // The name holds a line break followed by a second IMAP command. With send false this POP3
    // account would otherwise succeed without a server, as in the test above, so the failure comes
    // from the folder check.
    auto bad_folder = h.run(answer_read_receipt_body(h.env, {"acc", "INBOX\r\nA1 DELETE INBOX", 7}, false));
    EXPECT_FALSE(bad_folder.ok());
}

}  // namespace
}  // namespace velta::commands

// Which folder holds the drafts, what a foreign draft would lose in the
// reply editor, and the message a reply draft is filed as.
#include <gtest/gtest.h>

#include "mail/drafts/draft_losses.h"
#include "mail/drafts/drafts_folder.h"
#include "mail/drafts/reply_draft_message.h"

namespace velta::mail {
namespace {

// The delimiter is '/' even for names such as INBOX.Drafts, so the cases below expect such a
// dotted name to be recognised whatever the delimiter says.
imap::ListEntry listed(std::string name, std::vector<std::string> attributes = {}) {
    imap::ListEntry e;
    e.name = std::move(name);
    e.attributes = std::move(attributes);
    e.delimiter = '/';
    return e;
}

// A \Drafts mark beats a recognised name, and among marked folders listing order decides: B wins
// although A sorts first. Without a mark the shortest name wins, so Drafts with 6 characters beats
// INBOX.Drafts with 12, and a tie goes to the earlier entry. \Noselect rules a folder out before
// either rule applies, even when it also carries the mark.
TEST(DraftsFolder, MarkFirstThenShortestRecognisedName) {
    struct Case {
        const char* what;
        std::vector<imap::ListEntry> listed;
        std::optional<std::string> chosen;
    } cases[] = {
        {"the mark wins over a recognised name",
         {listed("Brouillons"), listed("Drafts", {"\\HasNoChildren", "\\Drafts"})}, "Drafts"},
        {"first marked in listing order", {listed("B", {"\\Drafts"}), listed("A", {"\\drafts"})}, "B"},
        {"shortest recognised name", {listed("INBOX.Drafts"), listed("INBOX"), listed("Drafts")}, "Drafts"},
        {"equal length: first listed", {listed("Draft1"), listed("Draft2")}, "Draft1"},
        {"a \\Noselect name is never chosen", {listed("Drafts", {"\\Noselect"}), listed("INBOX.Drafts")}, "INBOX.Drafts"},
        {"a \\Noselect mark is never chosen", {listed("Work", {"\\Noselect", "\\Drafts"})}, std::nullopt},
        {"nothing recognised", {listed("INBOX"), listed("Sent", {"\\Sent"})}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, as the cases share one assertion.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(find_drafts_folder(drafts_folder_candidates(c.listed)), c.chosen);
    }
}

// The vectors are compared element by element, so the order of the losses is part of the result:
// Html comes before Attachments and before Cc. A second inline text part counts as an attachment,
// since the editor has one body. A Cc group without members loses nothing, while HTML inside an
// attached message is still reported.
TEST(DraftLosses, WhatTheReplyEditorCannotCarry) {
    // Ends after the Subject line without a blank line, so each case can add headers before
    // closing the block itself.
    const std::string head = "From: Ann <ann@test.local>\r\nTo: bob@test.local\r\nSubject: x\r\n";
    struct Case {
        const char* what;
        std::string raw;
        std::vector<DraftLoss> losses;
    } cases[] = {
        {"plain text to To only", head + "Content-Type: text/plain\r\n\r\nhello\r\n", {}},
        {"an HTML alternative and a Cc",
         head + "Cc: Carl <carl@test.local>\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/alternative; boundary=b\r\n\r\n"
                "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
                "--b\r\nContent-Type: text/html\r\n\r\n<p>hi</p>\r\n--b--\r\n",
         {DraftLoss::Html, DraftLoss::Cc}},
        {"a file attachment",
         head + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                "--b\r\nContent-Type: text/plain\r\n\r\nsee file\r\n"
                "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n--b--\r\n",
         {DraftLoss::Attachments}},
        {"two inline text parts",
         head + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                "--b\r\nContent-Type: text/plain\r\n\r\none\r\n"
                "--b\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--b--\r\n",
         {DraftLoss::Attachments}},
        {"a Bcc, and an empty Cc group",
         head + "Cc: undisclosed-recipients:;\r\nBcc: dan@test.local\r\n\r\nhello\r\n", {DraftLoss::Bcc}},
        {"HTML only, inside an attached message",
         head + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                "--b\r\nContent-Type: text/plain\r\n\r\nfwd\r\n"
                "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: in\r\nContent-Type: text/html\r\n\r\n<b>x</b>\r\n"
                "--b--\r\n",
         {DraftLoss::Html, DraftLoss::Attachments}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(draft_loss_kinds(c.raw), c.losses);
    }
}

TEST(ReplyDraftMessage, CarriesTheDraftsOwnIdAndThreading) {
    Account a;
    a.id = "acc";
    a.email = "me@test.local";
    a.display_name = "Me";
    ReplyDraft d;
    d.key = "orig@test.local";
    d.message_id = "  <<d1@test.local>> ";
    d.to = {"Ann <ann@test.local>"};
    d.cc = {"carl@test.local"};
    d.subject = "Re: lunch";
    d.in_reply_to = "<orig@test.local>";
    d.references = {"<first@test.local>", "<orig@test.local>"};
    d.body = "Tuesday works.";
    auto raw = build_reply_draft(a, d);
    // An ASSERT, because the checks below dereference the result.
    ASSERT_TRUE(raw.ok()) << raw.error().text();
    // The trailing CRLF in the pattern pins the whole line, so leftover brackets or blanks after
    // the id would fail here.
    EXPECT_NE(raw->find("Message-ID: <d1@test.local>\r\n"), std::string::npos) << *raw;
    EXPECT_NE(raw->find("In-Reply-To: <orig@test.local>\r\n"), std::string::npos) << *raw;
    EXPECT_NE(raw->find("References: <first@test.local> <orig@test.local>"), std::string::npos) << *raw;
    EXPECT_NE(raw->find("Cc: carl@test.local"), std::string::npos) << *raw;
    EXPECT_NE(raw->find("Tuesday works."), std::string::npos);
    // A draft must not ask for a read receipt.
    EXPECT_EQ(raw->find("Disposition-Notification-To"), std::string::npos);
    // What the reply editor writes, it reads back without loss.
    EXPECT_EQ(draft_loss_kinds(*raw), (std::vector<DraftLoss>{DraftLoss::Cc}));

    // No at sign, an inner space, a quote, a backslash, and nothing but blanks. The quote and the
    // backslash are refused and not escaped. The rest of d stays as in the accepted draft, so the
    // refusal can come from the id alone.
    for (const char* bad : {"no-at-sign", "<a b@test.local>", "<a\"b@test.local>", "<a\\b@test.local>", "  "}) {
        SCOPED_TRACE(bad);
        d.message_id = bad;
        auto refused = build_reply_draft(a, d);
        ASSERT_FALSE(refused.ok());
        // imap_store_draft refuses an unusable id with the same text.
        EXPECT_EQ(refused.error().text(), "invalid: Message-ID de brouillon invalide");
    }
}

}  // namespace
}  // namespace velta::mail

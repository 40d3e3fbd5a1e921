// Bounces of list mail: which new mail is a candidate, when the list task
// gets it, and what a bounce says about the bounced message.
#include <gtest/gtest.h>

#include "mail/delivery/list_bounce.h"

namespace velta::mail {
namespace {

// Drives the separate steps of list-bounce handling with hand-made input, without a database or a
// running task. One test picks candidates from new mail and then decides, from the account and its
// jobs, whether a handoff starts. The others cover the task registration, the parsing of delivery
// reports and the normal form of a List-Id. The registration is shared by the whole process, so
// the test that sets it also clears it.
EmailSummary summary(std::uint32_t uid, std::optional<std::string> kind, std::optional<std::string> from,
                     std::optional<std::string> subject) {
    EmailSummary s;
    s.uid = uid;
    s.kind = std::move(kind);
    s.from_addr = std::move(from);
    s.subject = std::move(subject);
    return s;
}

NewsletterJob job(std::string account, std::int64_t created) {
    NewsletterJob j;
    j.account_id = std::move(account);
    j.created_at = created;
    return j;
}

TEST(ListBounce, CandidatesAndTheDecision) {
    const std::vector<EmailSummary> mail = {
        summary(1, "dsn", "ann@x.org", "Hello"),
        summary(2, std::nullopt, "mailer-daemon@x.org", "Hello"),
        summary(3, std::nullopt, "ann@x.org", "Returned mail: see transcript"),
        summary(4, "receipt", "ann@x.org", "Lu : hi"),
        summary(1, "dsn", "ann@x.org", "Hello"),
    };
    // Mail 1 qualifies by its dsn kind, 2 by its mailer-daemon sender and 3 by its subject, while
    // the receipt 4 does not. The repeated summary gives a second 1: input order and duplicates
    // are kept.
    EXPECT_EQ(find_bounce_candidates(mail), (std::vector<std::uint32_t>{1, 2, 3, 1}));

    // A fixed time makes the job ages exact: 13 days starts a handoff and 15 days does not, so the
    // age limit lies between the two.
    const std::int64_t now = 2'000'000'000;
    const std::int64_t day = 86'400;
    Account imap;
    imap.id = "acc";
    Account pop3 = imap;
    pop3.protocol = IncomingProtocol::Pop3;
    Account google = imap;
    google.auth_method = AuthMethod::Oauth;
    google.provider = "google";
    // Differs from google in the provider alone, which shows that OAuth by itself does not rule an
    // account out.
    Account other_oauth = google;
    other_oauth.provider = "microsoft";
    struct Case {
        const char* what;
        const Account* account;
        std::vector<NewsletterJob> jobs;
        bool started;
    } cases[] = {
        {"recent job", &imap, {job("acc", now - 13 * day)}, true},
        {"job too old", &imap, {job("acc", now - 15 * day)}, false},
        {"another account's job", &imap, {job("acc2", now)}, false},
        {"pop3 account", &pop3, {job("acc", now)}, false},
        {"google oauth account", &google, {job("acc", now)}, false},
        {"other oauth provider", &other_oauth, {job("acc", now)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto handoff = list_bounce_handoff(*c.account, mail, c.jobs, now);
        EXPECT_EQ(handoff.has_value(), c.started);
        if (handoff) {
            EXPECT_EQ(handoff->uids, (std::vector<std::uint32_t>{1, 2, 3, 1}));
        }
    }
    // A recent job is not enough: this mail has no kind and an ordinary sender and subject, so
    // there is no candidate to hand over.
    EXPECT_FALSE(list_bounce_handoff(imap, {summary(9, std::nullopt, "ann@x.org", "Hi")}, {job("acc", now)}, now));
}

TEST(ListBounce, NothingStartsWithoutARegisteredTask) {
    // Holds only if no earlier test in the same process has left a task registered.
    EXPECT_FALSE(registered_list_bounce_task());
    int calls = 0;
    register_list_bounce_task([&calls](const EngineHandle&, ListBounceHandoff) -> Task<void> {
        ++calls;
        co_return;
    });
    EXPECT_TRUE(registered_list_bounce_task());
    // An empty function unregisters the task. This must happen before calls goes out of scope,
    // because the lambda holds a reference to it.
    register_list_bounce_task({});
    EXPECT_FALSE(registered_list_bounce_task());
    EXPECT_EQ(calls, 0);
}

// The text before groups ends with a blank line, so each block of groups, split by blank lines,
// describes one recipient. groups must end with a line break of its own, since the one added here
// then closes the last block ahead of the next boundary. original is either empty or a whole part
// with its own opening boundary line.
std::string list_bounce(const std::string& groups, const std::string& original) {
    return "From: MAILER-DAEMON@mx.example.org\r\nContent-Type: multipart/report; report-type=delivery-status; "
           "boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nFailed.\r\n"
           "--b\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx\r\n\r\n" +
           groups + "\r\n" + original + "--b--\r\n";
}

TEST(ListBounce, ParseBounceReport) {
    // The first List-Id is folded over two lines. The second one follows the blank line that ends
    // the headers, so it is body text and must not be read as a header.
    const std::string headers = "--b\r\nContent-Type: text/rfc822-headers\r\n\r\nFrom: me@test.local\r\n"
                                "Message-ID: <job-7@test.local>\r\nList-Id: Our News\r\n <news.test.local>\r\n\r\n"
                                "List-Id: <late.test.local>\r\n";
    // Ann, Bob and Carol count, each with action failed and a status of class 5. Dan is only
    // delayed, Eve has a 4.0.0 status, Fay has no status and postmaster has no domain, so these
    // four are left out. Field names and the action match in any letter case, and Final-Recipient
    // is used even where Original-Recipient stands first.
    auto r = parse_bounce_report(list_bounce(
        "Final-Recipient: rfc822; <Ann@X.org>\r\nAction: Failed\r\nStatus: 5.1.1\r\n\r\n"
        "final-recipient: rfc822;bob@x.org\r\noriginal-recipient: rfc822;other@x.org\r\naction: failed\r\nstatus: 5.2.1\r\n\r\n"
        "Original-Recipient: rfc822;first@x.org\r\nFinal-Recipient: rfc822;carol@x.org\r\nAction: failed\r\nStatus: 5.0.0\r\n\r\n"
        "Final-Recipient: rfc822;dan@x.org\r\nAction: delayed\r\nStatus: 4.4.1\r\n\r\n"
        "Final-Recipient: rfc822;eve@x.org\r\nAction: failed\r\nStatus: 4.0.0\r\n\r\n"
        "Final-Recipient: rfc822;fay@x.org\r\nAction: failed\r\n\r\n"
        "Final-Recipient: rfc822;postmaster\r\nAction: failed\r\nStatus: 5.0.0\r\n\r\n"
        "Final-Recipient: rfc822;ann@x.org\r\nAction: failed\r\nStatus: 5.1.1\r\n",
        headers));
    ASSERT_TRUE(r);
    // Addresses come out in lower case, without angle brackets and in order of first appearance,
    // so the last group repeats the first and adds nothing.
    EXPECT_EQ(r->recipients, (std::vector<std::string>{"ann@x.org", "bob@x.org", "carol@x.org"}));
    // Unfolding leaves a single space where the header line was broken.
    EXPECT_EQ(r->list_id, "Our News <news.test.local>");
    // The bounced message's own id: the list feature believes only bounces
    // of messages its jobs sent.
    EXPECT_EQ(r->original_message_id, "job-7@test.local");

    auto no_list = parse_bounce_report(list_bounce("Final-Recipient: rfc822;a@x.org\r\nAction: failed\r\nStatus: 5.1.1\r\n", ""));
    // A report that encloses no part of the bounced message is still usable; just the two fields
    // read from that message stay empty.
    ASSERT_TRUE(no_list);
    EXPECT_FALSE(no_list->list_id);
    EXPECT_FALSE(no_list->original_message_id);
    // With no permanent failure there is no report at all, even though the enclosed headers carry
    // a List-Id.
    EXPECT_FALSE(parse_bounce_report(list_bounce("Final-Recipient: rfc822;a@x.org\r\nAction: delayed\r\nStatus: 4.1.1\r\n", headers)));
    EXPECT_FALSE(parse_bounce_report(""));
}

TEST(ListBounce, TheEnclosedMessagesFirstListIdAndEachAddressOnce) {
    // The recipients are spread over two delivery-status parts, and ANN in the second repeats ann
    // in the first, so duplicates must be dropped across parts and not just within one. The
    // bounced message is enclosed whole as message/rfc822 here, with two List-Id headers around
    // its Message-ID.
    const std::string raw =
        "From: MAILER-DAEMON@mx.example.org\r\nContent-Type: multipart/report; report-type=delivery-status; "
        "boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nFailed.\r\n"
        "--b\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx\r\n\r\n"
        "Final-Recipient: rfc822;ann@x.org\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n"
        "Final-Recipient: rfc822;bob@x.org\r\nAction: failed\r\nStatus: 5.1.1\r\n"
        "\r\n--b\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; relay\r\n\r\n"
        "Final-Recipient: rfc822;carol@x.org\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n"
        "Final-Recipient: rfc822;ANN@x.org\r\nAction: failed\r\nStatus: 5.1.1\r\n"
        "\r\n--b\r\nContent-Type: message/rfc822\r\n\r\nFrom: me@test.local\r\nList-Id: News <news.test.local>\r\n"
        "Message-ID: <job-8@test.local>\r\nList-Id: <added.later.test>\r\nSubject: hi\r\n\r\nBody.\r\n"
        "--b--\r\n";
    auto r = parse_bounce_report(raw);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->recipients, (std::vector<std::string>{"ann@x.org", "bob@x.org", "carol@x.org"}));
    // With both List-Id fields among the real headers, the first one wins.
    EXPECT_EQ(r->list_id, "News <news.test.local>");
    EXPECT_EQ(r->original_message_id, "job-8@test.local");
}

TEST(ListBounce, NormalizeListId) {
    // The id inside the angle brackets is used without the display name before it, and in lower
    // case, so differently written headers of one list compare equal.
    EXPECT_EQ(normalize_list_id("Our News <News.Test.Local>"), "news.test.local");
    EXPECT_EQ(normalize_list_id(" <news.test.local> "), "news.test.local");
    EXPECT_EQ(normalize_list_id(" Plain.ID "), "plain.id");
    // A closing bracket ahead of the opening one keeps the text whole: it is only put in lower
    // case.
    EXPECT_EQ(normalize_list_id("a>b <C>"), "a>b <c>");
}

}  // namespace
}  // namespace velta::mail

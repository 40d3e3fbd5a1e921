// Previews for new-mail notices with the fetch scripted: which UIDs are
// asked for, what is copied back, and the one-by-one retry when a batch
// answer cannot be read.
#include <gtest/gtest.h>

#include <deque>

#include "mail/imap/collect.h"
#include "mail/watch/notice_snippet_fill.h"
#include "support/io_loop.h"

namespace velta::mail {
namespace {

using Answer = Result<std::vector<EmailSummary>>;

// Answers are used up from the front, one per fetch, while calls keeps the UIDs of each fetch in
// order for the test to inspect.
struct ScriptedFetch {
    std::deque<Answer> answers;
    std::vector<std::vector<std::uint32_t>> calls;
};

Task<Answer> answer_next(ScriptedFetch* f, std::vector<std::uint32_t> uids) {
    // The call is recorded before the script is checked, so a fetch too many still shows in the
    // number of calls.
    f->calls.push_back(std::move(uids));
    // This is an ordinary IMAP error, not the unreadable-reply one, so an exhausted script does
    // not set off the one-by-one retry.
    if (f->answers.empty()) co_return AppError::imap("script ran out");
    Answer a = std::move(f->answers.front());
    f->answers.pop_front();
    co_return a;
}

EmailSummary summary(std::uint32_t uid, std::string subject) {
    EmailSummary s;
    s.uid = uid;
    s.folder = "INBOX";
    s.subject = std::move(subject);
    return s;
}

// The flags and the subject differ on purpose from what summary() gives, so that copying anything
// besides the snippet becomes visible in the list.
EmailSummary fetched(std::uint32_t uid, std::optional<std::string> snippet) {
    EmailSummary s = summary(uid, "from the server");
    s.snippet = std::move(snippet);
    s.seen = true;
    s.flagged = true;
    return s;
}

void run(std::vector<EmailSummary>& list, ScriptedFetch& f) {
    test::IoLoop loop;
    // The lambda keeps a reference to the script, and the fill works on the caller's list. Both
    // outlive the coroutine because loop.run() returns only when it has finished.
    NoticeSnippetFetch fetch = [&f](std::vector<std::uint32_t> uids) { return answer_next(&f, std::move(uids)); };
    loop.run(fetch_notice_snippets(list, std::move(fetch)));
}

TEST(NoticeSnippets, OnlyUnreadOrdinaryMailWithoutPreviewIsAskedForAndOnlySnippetsAreCopied) {
    std::vector<EmailSummary> list{summary(9, "wanted"), summary(3, "seen"), summary(5, "receipt"),
                                   summary(7, "has one"), summary(4, "also wanted"), summary(8, "no preview")};
    list[1].seen = true;
    list[2].kind = "receipt";
    list[3].snippet = "kept";
    ScriptedFetch f;
    // Answers in another order, one without preview.
    f.answers.push_back(std::vector<EmailSummary>{fetched(4, "four"), fetched(9, "nine"), fetched(8, std::nullopt)});
    run(list, f);

    ASSERT_EQ(f.calls.size(), 1u);
    // UIDs 3 (seen), 5 (a receipt) and 7 (has a preview) are left out. The others keep the order
    // of the list and are not sorted.
    EXPECT_EQ(f.calls[0], (std::vector<std::uint32_t>{9, 4, 8}));
    // Answers are matched by UID: the first one was for UID 4, so copying by position would have
    // put "four" here.
    EXPECT_EQ(list[0].snippet, "nine");
    EXPECT_EQ(list[4].snippet, "four");
    EXPECT_FALSE(list[1].snippet);
    EXPECT_EQ(list[3].snippet, "kept");
    EXPECT_FALSE(list[5].snippet);
    for (const auto& s : list) {
        EXPECT_FALSE(s.flagged) << "nothing but the snippet is copied";
        EXPECT_NE(s.subject, "from the server");
    }
    // Checked on this entry because the server's copy of it was marked seen, while list[1] was set
    // to seen by the test itself.
    EXPECT_FALSE(list[0].seen);
}

TEST(NoticeSnippets, NothingWantedAsksNothing) {
    std::vector<EmailSummary> list{summary(1, "a"), summary(2, "b")};
    list[0].seen = true;
    list[1].snippet = "there";
    ScriptedFetch f;
    run(list, f);
    // Not even a fetch with an empty UID list is made.
    EXPECT_TRUE(f.calls.empty());
}

TEST(NoticeSnippets, UnreadableBatchIsRetriedOneByOneAndStopsOnOtherErrors) {
    struct Case {
        const char* name;
        std::vector<Answer> singles;  // answers to the one-UID fetches
        std::size_t calls;            // batch included
        std::vector<std::optional<std::string>> snippets;
    };
    // In the first case the batch and three single fetches make 4 calls, and only UID 2 stays
    // without a preview. In the second, the batch, UID 1 and the failing UID 2 make 3, and UID 3
    // is never asked for.
    const std::vector<Case> cases{
        {"one broken message is skipped",
         {std::vector<EmailSummary>{fetched(1, "one")}, imap::unreadable_reply_error(),
          std::vector<EmailSummary>{fetched(3, "three")}},
         4,
         {"one", std::nullopt, "three"}},
        {"another error stops the retries",
         {std::vector<EmailSummary>{fetched(1, "one")}, AppError::imap("connection lost")},
         3,
         {"one", std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EmailSummary> list{summary(1, "a"), summary(2, "b"), summary(3, "c")};
        ScriptedFetch f;
        // The unreadable batch answer comes first; it is what sends the fill into single fetches.
        f.answers.push_back(imap::unreadable_reply_error());
        for (const auto& a : c.singles) f.answers.push_back(a);
        run(list, f);
        ASSERT_EQ(f.calls.size(), c.calls);
        EXPECT_EQ(f.calls[0], (std::vector<std::uint32_t>{1, 2, 3}));
        // Call 0 is the batch, and the list holds UIDs 1 to 3, so the call with index i must ask
        // for exactly UID i.
        for (std::size_t i = 1; i < f.calls.size(); ++i)
            EXPECT_EQ(f.calls[i], (std::vector<std::uint32_t>{static_cast<std::uint32_t>(i)}));
        for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].snippet, c.snippets[i]) << i;
    }
}

TEST(NoticeSnippets, OtherBatchFailureIsNotRetried) {
    std::vector<EmailSummary> list{summary(1, "a"), summary(2, "b")};
    ScriptedFetch f;
    f.answers.push_back(AppError::imap("NO [UNAVAILABLE] try later"));
    run(list, f);
    // No second answer is scripted, yet a retry would still be caught, since answer_next() records
    // a call even when it has nothing to return.
    EXPECT_EQ(f.calls.size(), 1u);
    EXPECT_FALSE(list[0].snippet);
    EXPECT_FALSE(list[1].snippet);
}

}  // namespace
}  // namespace velta::mail

// Who took part in a conversation and which message is its newest.
#include <gtest/gtest.h>

#include "conversations/thread_heads.h"

namespace velta::mail {
namespace {

// Builds a message with one copy per folder. By default it is visible mail in INBOX with no kind,
// so a case spells out only what it is about.
ThreadMessage msg(std::optional<std::string> addr, std::optional<std::string> name, std::optional<std::int64_t> at,
                  std::vector<std::string> folders = {"INBOX"}, std::optional<std::string> kind = std::nullopt) {
    ThreadMessage m;
    m.summary.from_addr = std::move(addr);
    m.summary.from_name = std::move(name);
    m.summary.received_at = at;
    m.summary.kind = std::move(kind);
    // Deliberately not zero, so that the check for 0 on the latest message proves the field was
    // reset and not merely left alone.
    m.summary.thread_size = 4;
    std::uint32_t uid = 1;
    for (auto& f : folders) m.copies.push_back({std::move(f), uid++, {}});
    // The subject carries the time, which lets a case name the message it expects as newest: 20
    // gives "at 20", no time gives "at none".
    m.summary.subject = "at " + (at ? std::to_string(*at) : std::string("none"));
    return m;
}

// Flattens the participants to name and address pairs in their given order, so that a comparison
// checks the order as well.
std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> people(const ThreadSummary& s) {
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> out;
    for (const auto& p : s.participants) out.emplace_back(p.name, p.addr);
    return out;
}

using People = std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>;

TEST(ThreadHeadSenders, ParticipantsAndLatest) {
    struct Case {
        const char* what;
        std::vector<ThreadMessage> messages;
        People participants;
        std::string latest;
    } cases[] = {
        {"addresses differing in case and blanks are one person, first spelling kept",
         {msg(" Ann@X.test ", "Ann", 10), msg("ann@x.test", "Annie", 20)},
         {{"Ann", "Ann@X.test"}},
         "at 20"},
        {"no address: the same name is one person; a blank name is null",
         {msg(std::nullopt, "Bob", 10), msg("  ", "Bob", 11), msg(std::nullopt, "   ", 12)},
         {{"Bob", std::nullopt}, {std::nullopt, std::nullopt}},
         "at 12"},
        {"equal times: the later in the list wins",
         {msg("a@x", std::nullopt, 10), msg("b@x", std::nullopt, 10)},
         {{std::nullopt, "a@x"}, {std::nullopt, "b@x"}},
         "at 10"},
        {"a message without a time never replaces one with a time",
         {msg("a@x", std::nullopt, 30), msg("b@x", std::nullopt, std::nullopt)},
         {{std::nullopt, "a@x"}, {std::nullopt, "b@x"}},
         "at 30"},
        {"automatic mail and mail only in hidden folders play no part; one visible copy is enough",
         {msg("auto@x", std::nullopt, 50, {"INBOX"}, "autoreply"), msg("t@x", std::nullopt, 40, {"Trash"}),
          msg("c@x", std::nullopt, 5, {"Trash", "INBOX"})},
         {{std::nullopt, "c@x"}},
         "at 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Trash and Junk are the hidden folders. In the last case the autoreply at 50 and the mail
        // at 40, found only in Trash, drop out; the mail at 5 has an INBOX copy and becomes the
        // newest although it is the oldest.
        auto head = thread_head_senders(c.messages, {"Trash", "Junk"});
        ASSERT_TRUE(head);
        EXPECT_EQ(people(*head), c.participants);
        EXPECT_EQ(head->latest.subject, c.latest);
        EXPECT_EQ(head->latest.thread_size, 0u);
    }
}

// With no message left the result is empty, not a summary without participants. That holds for an
// empty list, for mail only in hidden folders and for automatic mail.
TEST(ThreadHeadSenders, NothingQualifies) {
    EXPECT_FALSE(thread_head_senders({}, {}));
    EXPECT_FALSE(thread_head_senders({msg("a@x", std::nullopt, 1, {"Trash"})}, {"Trash"}));
    EXPECT_FALSE(thread_head_senders({msg("a@x", std::nullopt, 1, {"INBOX"}, "receipt")}, {}));
    // Without a folder list nothing is hidden.
    EXPECT_TRUE(thread_head_senders({msg("a@x", std::nullopt, 1, {"Trash"})}, {}));
}

}  // namespace
}  // namespace velta::mail

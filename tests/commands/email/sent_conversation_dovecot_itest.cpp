// The person's own reply in Sent against a real Dovecot: once Sent's first
// page is in the store, the Inbox's conversation counts it (the cached page
// the list reads again and the conversation's page agree), and the Sent row
// is a summary like any other: its envelope's recipients are no key of it.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/conversation_commands.h"
#include "commands/email_folder_commands.h"
#include "commands/email_page_commands.h"
#include "dovecot_harness.h"
#include "json/convert.h"

namespace velta::commands {
namespace {

using namespace testing;

struct SentConversation : DovecotMailHarness {
    SentConversation() : DovecotMailHarness("sent") { peer.create_mailbox(user, "Sent"); }

    void save(const std::string& folder, const std::string& from, const std::string& to, const std::string& id,
              const std::string& parents, int minute) {
        std::string raw = "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + (parents.empty() ? "" : "Re: ") +
                          "Plans\r\nMessage-ID: <" + id + "@test>\r\nDate: 14 Nov 2023 10:0" + std::to_string(minute) +
                          ":00 +0000\r\n";
        if (!parents.empty()) raw += "In-Reply-To: " + parents.substr(parents.rfind('<')) + "\r\nReferences: " + parents + "\r\n";
        raw += "\r\nbody of " + id + "\r\n";
        peer.save(user, folder, raw);
    }

    std::vector<std::uint32_t> sizes(const std::vector<EmailSummary>& rows) {
        std::vector<std::uint32_t> out;
        for (const auto& r : rows) out.push_back(r.thread_size);
        return out;
    }
};

TEST(SentConversationDovecot, TheReplyInSentJoinsTheInboxConversation) {
    SentConversation h;
    h.save("INBOX", "Alice <alice@example.test>", h.user.name, "t1", "", 1);
    h.save("INBOX", "Bob <bob@example.test>", h.user.name, "t2", "<t1@test>", 2);
    h.save("Sent", "Me <" + h.user.name + ">", "Bob Roy <bob@example.test>, alice@example.test", "t3",
           "<t1@test> <t2@test>", 3);

    auto inbox = h.run(fetch_emails_body(h.env, "acc", "INBOX", 0));
    ASSERT_TRUE(inbox.ok()) << inbox.error().text();
    EXPECT_EQ(h.sizes(*inbox), (std::vector<std::uint32_t>{2, 2})) << "Sent not in the store yet";

    auto sent = h.run(fetch_emails_body(h.env, "acc", "Sent", 0));
    ASSERT_TRUE(sent.ok()) << sent.error().text();
    ASSERT_EQ(sent->size(), 1u);
    const std::string listed = json::to_text(sent->front());
    EXPECT_EQ(listed.find("\"to\""), std::string::npos) << listed;
    EXPECT_EQ(listed.find("bob@example.test"), std::string::npos) << listed;
    EXPECT_EQ(sent->front().thread_size, 3u);

    // What the list reads again once Sent is in: the Inbox rows count the reply.
    auto cached = h.run(cached_emails_body(h.env, "acc", "INBOX", 0));
    ASSERT_TRUE(cached.ok()) << cached.error().text();
    EXPECT_EQ(h.sizes(*cached), (std::vector<std::uint32_t>{3, 3}));
    auto cached_sent = h.run(cached_emails_body(h.env, "acc", "Sent", 0));
    ASSERT_TRUE(cached_sent.ok()) << cached_sent.error().text();
    ASSERT_EQ(cached_sent->size(), 1u);
    EXPECT_EQ(json::to_text(cached_sent->front()).find("\"to\""), std::string::npos);

    ASSERT_TRUE(cached->front().thread_id);
    auto page = thread_page_body(*h.db, "acc", *cached->front().thread_id, std::nullopt, std::nullopt);
    ASSERT_TRUE(page.ok()) << page.error().text();
    std::vector<std::string> folders;
    for (const auto& m : page->messages) folders.push_back(m.summary.folder);
    EXPECT_EQ(folders, (std::vector<std::string>{"INBOX", "INBOX", "Sent"})) << "oldest first, the reply last";
    EXPECT_EQ(page->earlier, 0u);
}

}  // namespace
}  // namespace velta::commands

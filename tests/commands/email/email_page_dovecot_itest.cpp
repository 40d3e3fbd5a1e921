// Folder pages against a real Dovecot: newest-first pages that agree with
// the server's UIDs, then a flag set and a message expunged by another
// client (doveadm) showing on the next page 0, and the bodies of a listed
// page cached soon after it answers.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/email_page_commands.h"
#include "dovecot_harness.h"

namespace velta::commands {
namespace {

using namespace testing;

struct DovecotPages : DovecotMailHarness {
    DovecotPages() : DovecotMailHarness("page") {}
    void save(std::uint32_t n) {
        const std::string raw = "From: Ann <ann@example.test>\r\nTo: " + user.name + "\r\nSubject: mail " +
                                std::to_string(n) + "\r\nMessage-ID: <p" + std::to_string(n) +
                                "@test>\r\nDate: 14 Nov 2023 " + std::to_string(10 + n / 60) + ":" +
                                (n % 60 < 10 ? "0" : "") + std::to_string(n % 60) + ":00 +0000\r\n\r\nbody " +
                                std::to_string(n) + "\r\n";
        peer.save(user, "INBOX", raw);
    }
};

std::vector<std::uint32_t> uids(const std::vector<EmailSummary>& list) {
    std::vector<std::uint32_t> out;
    for (const auto& s : list) out.push_back(s.uid);
    return out;
}

TEST(FolderPagesDovecot, PagesAgreeWithTheServerAndFollowOtherClients) {
    DovecotPages h;
    for (std::uint32_t n = 1; n <= 120; ++n) h.save(n);
    const auto all = h.peer.search_uids(h.user, "INBOX");
    ASSERT_EQ(all.size(), 120u);

    std::vector<std::uint32_t> seen;
    for (std::uint32_t page = 0; page < 4; ++page) {
        auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", page));
        ASSERT_TRUE(r.ok()) << "page " << page << ": " << r.error().text();
        EXPECT_EQ(r->size(), page < 2 ? 50u : page == 2 ? 20u : 0u) << "page " << page;
        const auto got = uids(*r);
        EXPECT_TRUE(std::is_sorted(got.rbegin(), got.rend())) << "newest first, page " << page;
        seen.insert(seen.end(), got.begin(), got.end());
    }
    std::reverse(seen.begin(), seen.end());
    EXPECT_EQ(seen, all) << "the pages together are the folder, once each";

    // Another client flags the newest message and expunges the one below it.
    const std::uint32_t newest = all.back(), below = all[all.size() - 2];
    h.peer.doveadm({"flags", "add", "-u", h.user.name, "\\Flagged", "mailbox", "INBOX", "uid",
                    std::to_string(newest)});
    h.peer.doveadm({"expunge", "-u", h.user.name, "mailbox", "INBOX", "uid", std::to_string(below)});
    ASSERT_TRUE(h.cached("INBOX", below));
    auto again = h.run(fetch_emails_body(h.env, "acc", "INBOX", 0));
    ASSERT_TRUE(again.ok()) << again.error().text();
    ASSERT_FALSE(again->empty());
    EXPECT_EQ(again->front().uid, newest);
    EXPECT_TRUE(again->front().flagged);
    EXPECT_EQ(h.column("INBOX", newest, "flagged"), 1);
    EXPECT_FALSE(h.cached("INBOX", below)) << "expunged by another client";
    const auto listed = uids(*again);
    EXPECT_EQ(std::find(listed.begin(), listed.end(), below), listed.end());

    // The bodies of the listed page arrive in the background.
    auto body_cached = [&] {
        auto c = storage::db_get_cached_email(*h.db, "acc", "INBOX", newest);
        return c.ok() && c->has_value();
    };
    EXPECT_TRUE(h.loop.turn_until(body_cached, 200000));
    auto detail = storage::db_get_cached_email(*h.db, "acc", "INBOX", newest);
    ASSERT_TRUE(detail.ok() && *detail);
    EXPECT_NE((*detail)->body_text.value_or("").find("body 120"), std::string::npos);
    EXPECT_EQ(h.peer.flags_of(h.user, "INBOX", newest).find("\\Seen"), std::string::npos)
        << "listing and prefetching leave \\Seen alone";
}

}  // namespace
}  // namespace velta::commands

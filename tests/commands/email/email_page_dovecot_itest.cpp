// Folder pages against a real Dovecot: newest-first pages that agree with
// the server's UIDs, then a flag set and a message expunged by another
// client (doveadm) showing on the next page 0, and the bodies of a listed
// page cached soon after it answers; and in a folder whose dates do not
// follow its UIDs, pages by date and cached pages that are the server's.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/email_folder_commands.h"
#include "commands/email_page_commands.h"
#include "dovecot_harness.h"
#include "json/convert.h"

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

// An early mail with a far-future Date header, two mails of the same second
// and an old mail appended last: dates against the UIDs. Once the cache
// holds the folder, each cached page is the server's page of that number,
// mail for mail and field for field, so nothing moves when it arrives.
TEST(FolderPagesDovecot, CachedPagesAreTheServersPagesWhenDatesDoNotFollowUids) {
    DovecotPages h;
    const auto mail = [&](std::uint32_t n, const std::string& date) {
        h.peer.save(h.user, "INBOX",
                    "From: Ann <ann@example.test>\r\nTo: " + h.user.name + "\r\nSubject: mail " +
                        std::to_string(n) + "\r\nMessage-ID: <d" + std::to_string(n) + "@test>\r\nDate: " + date +
                        "\r\n\r\nbody " + std::to_string(n) + "\r\n");
    };
    for (std::uint32_t n = 1; n <= 60; ++n) {
        const std::uint32_t minute = n == 31 ? 30 : n;  // mails 30 and 31 share their second
        mail(n, n == 3 ? "1 Jan 2099 08:00:00 +0000"
                       : "14 Nov 2026 " + std::to_string(10 + minute / 60) + ":" + (minute % 60 < 10 ? "0" : "") +
                             std::to_string(minute % 60) + ":00 +0000");
    }
    mail(61, "1 Mar 2023 09:00:00 +0000");
    const auto all = h.peer.search_uids(h.user, "INBOX");
    ASSERT_EQ(all.size(), 61u);

    std::vector<std::vector<EmailSummary>> served;
    for (std::uint32_t page = 0; page < 2; ++page) {
        auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", page));
        ASSERT_TRUE(r.ok()) << "page " << page << ": " << r.error().text();
        served.push_back(*r);
    }
    ASSERT_EQ(served[0].size(), 50u);
    EXPECT_EQ(served[0].front().uid, all[2]) << "the far-future mail heads the first page";
    EXPECT_EQ(served[1].back().uid, all.back()) << "the old mail appended last closes the folder";
    for (std::uint32_t page = 0; page < 2; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        auto cached = h.run(cached_emails_body(h.env, "acc", "INBOX", page));
        ASSERT_TRUE(cached.ok()) << cached.error().text();
        ASSERT_EQ(uids(*cached), uids(served[page]));
        // The form a listed Message-ID takes (angle brackets or none) belongs
        // to the cache writes, not to which mails a page holds.
        const auto without_id = [](EmailSummary s) {
            s.message_id.reset();
            return json::to_text(s);
        };
        for (std::size_t i = 0; i < cached->size(); ++i)
            EXPECT_EQ(without_id((*cached)[i]), without_id(served[page][i]));
        // Asked again, the server answers the same page in the same order.
        auto again = h.run(fetch_emails_body(h.env, "acc", "INBOX", page));
        ASSERT_TRUE(again.ok()) << again.error().text();
        EXPECT_EQ(uids(*again), uids(served[page]));
    }
}

// Mail of 2024 to 2026 saved first, mail of 2019 appended after it (as an
// import leaves a folder): the pages follow the dates, not the UIDs, and a
// mail expunged from a later page leaves the cache at the next page 0.
TEST(FolderPagesDovecot, PagesFollowTheDatesWhenOldMailHasTheHigherUids) {
    DovecotPages h;
    const auto mail = [&](std::uint32_t n, const std::string& date) {
        h.peer.save(h.user, "INBOX",
                    "From: Ann <ann@example.test>\r\nTo: " + h.user.name + "\r\nSubject: mail " +
                        std::to_string(n) + "\r\nMessage-ID: <y" + std::to_string(n) + "@test>\r\nDate: " + date +
                        "\r\n\r\nbody " + std::to_string(n) + "\r\n");
    };
    for (std::uint32_t n = 1; n <= 70; ++n)
        mail(n, std::to_string(1 + n % 28) + " Aug " + std::to_string(2024 + (n - 1) / 24) + " 10:" +
                    (n % 60 < 10 ? "0" : "") + std::to_string(n % 60) + ":00 +0000");
    for (std::uint32_t n = 71; n <= 120; ++n)
        mail(n, "3 Feb 2019 " + std::to_string(10 + n / 60) + ":" + (n % 60 < 10 ? "0" : "") +
                    std::to_string(n % 60) + ":00 +0000");
    const auto all = h.peer.search_uids(h.user, "INBOX");
    ASSERT_EQ(all.size(), 120u);

    std::vector<EmailSummary> walked;
    std::vector<std::vector<std::uint32_t>> served;
    for (std::uint32_t page = 0; page < 4; ++page) {
        auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", page));
        ASSERT_TRUE(r.ok()) << "page " << page << ": " << r.error().text();
        EXPECT_EQ(r->size(), page < 2 ? 50u : page == 2 ? 20u : 0u) << "page " << page;
        walked.insert(walked.end(), r->begin(), r->end());
        served.push_back(uids(*r));
    }
    ASSERT_EQ(walked.size(), 120u);
    for (std::size_t i = 1; i < walked.size(); ++i)
        ASSERT_GE(walked[i - 1].received_at, walked[i].received_at) << "newest first across the pages, at " << i;
    for (std::size_t i = 0; i < 50; ++i)
        EXPECT_LT(walked[i].uid, all[70]) << "page 0 holds only mail of 2024 to 2026, at " << i;
    EXPECT_EQ(walked.back().uid, all[70]) << "the oldest mail of 2019 ends the folder";
    for (std::uint32_t page = 0; page < 3; ++page) {
        auto cached = h.run(cached_emails_body(h.env, "acc", "INBOX", page));
        ASSERT_TRUE(cached.ok()) << cached.error().text();
        EXPECT_EQ(uids(*cached), served[page]) << "cached page " << page;
    }

    // Mail 5 is on page 1 and below every UID of page 0.
    const std::uint32_t gone = all[4];
    ASSERT_TRUE(h.cached("INBOX", gone));
    h.peer.doveadm({"expunge", "-u", h.user.name, "mailbox", "INBOX", "uid", std::to_string(gone)});
    auto again = h.run(fetch_emails_body(h.env, "acc", "INBOX", 0));
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(uids(*again), served[0]);
    EXPECT_FALSE(h.cached("INBOX", gone)) << "expunged from a later page";
    EXPECT_TRUE(h.cached("INBOX", all[5]));
}

}  // namespace
}  // namespace velta::commands

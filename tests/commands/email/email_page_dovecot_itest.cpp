// Folder pages against a real Dovecot: newest-first pages that agree with
// the server's UIDs, then a flag set and a message expunged by another
// client (doveadm) showing on the next page 0, and the bodies of a listed
// page cached soon after it answers; in a folder whose old mail was
// appended last, pages by message number and what the server is sent; and
// in a folder whose dates do not follow its UIDs, cached pages newest
// received first.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/email_folder_commands.h"
#include "commands/email_page_commands.h"
#include "dovecot_harness.h"
#include "support/dovecot_fixture.h"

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

// The pages on a Dovecot of its own, which keeps what each session sent.
struct LoggedPages : MailHarness {
    std::unique_ptr<test::DovecotPeer> peer = test::DovecotPeer::start({"", "localhost", true});
    test::DovecotUser user = peer->new_user("pagelog");

    LoggedPages() {
        env.tls.anchors = *tls::TrustAnchors::from_pem(peer->ca_pem());
        env.credentials = [pw = user.password](Account) -> Task<Result<LoginSecret>> {
            co_return LoginSecret::password(pw);
        };
        Account a = account(peer->imaps_port());
        a.email = user.name;
        EXPECT_TRUE(storage::db_upsert_account(*db, a).ok());
    }
    void mail(std::uint32_t n, const std::string& date) {
        peer->save(user, "INBOX",
                   "From: Ann <ann@example.test>\r\nTo: " + user.name + "\r\nSubject: mail " + std::to_string(n) +
                       "\r\nMessage-ID: <y" + std::to_string(n) + "@test>\r\nDate: " + date + "\r\n\r\nbody " +
                       std::to_string(n) + "\r\n");
    }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// Mail of 2024 to 2026 saved first, mail of 2019 appended after it (as an
// import leaves a folder), on a server that offers SORT: page p is the p-th
// 50 message numbers from the end, each page newest first, so page 0 holds
// the mail of 2019. The server is sent one FETCH by number per page and
// then CAPABILITY, never a SORT; page 0's vanished check reaches down to its
// lowest UID only.
TEST(FolderPagesDovecot, PagesAreMessageNumbersWhenOldMailHasTheHigherUids) {
    LoggedPages h;
    for (std::uint32_t n = 1; n <= 70; ++n)
        h.mail(n, std::to_string(1 + n % 28) + " Aug " + std::to_string(2024 + (n - 1) / 24) + " 10:" +
                      (n % 60 < 10 ? "0" : "") + std::to_string(n % 60) + ":00 +0000");
    for (std::uint32_t n = 71; n <= 120; ++n)
        h.mail(n, "3 Feb 2019 " + std::to_string(10 + n / 60) + ":" + (n % 60 < 10 ? "0" : "") +
                      std::to_string(n % 60) + ":00 +0000");
    const auto all = h.peer->search_uids(h.user, "INBOX");
    ASSERT_EQ(all.size(), 120u);

    struct Page {
        std::uint32_t start, end;  // message numbers; 0, 0 past the end
    };
    const Page pages[] = {{71, 120}, {21, 70}, {1, 20}, {0, 0}};
    for (std::uint32_t page = 0; page < 4; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", page));
        ASSERT_TRUE(r.ok()) << r.error().text();
        std::vector<std::uint32_t> want;
        if (pages[page].start != 0)
            for (std::uint32_t n = pages[page].start; n <= pages[page].end; ++n) want.push_back(all[n - 1]);
        auto got = uids(*r);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << "the page's mails";
        for (std::size_t i = 1; i < r->size(); ++i)
            EXPECT_GE((*r)[i - 1].received_at, (*r)[i].received_at) << "newest first at " << i;
    }

    const auto sent = lines_of(h.peer->rawlog_input(h.user));
    std::size_t page_fetches = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::string& line = sent[i];
        EXPECT_EQ(line.find("SORT"), std::string::npos) << line;
        // The only UID FETCH is the background download of the bodies.
        if (line.find("UID FETCH") != std::string::npos)
            EXPECT_NE(line.find("BODY.PEEK[]"), std::string::npos) << line;
        for (const Page& p : pages) {
            if (p.start == 0) continue;
            const std::string fetch =
                " FETCH " + std::to_string(p.start) + ":" + std::to_string(p.end) + " (UID FLAGS ENVELOPE RFC822.SIZE";
            if (line.find(fetch) == std::string::npos) continue;
            ++page_fetches;
            ASSERT_LT(i + 1, sent.size());
            EXPECT_NE(sent[i + 1].find(" CAPABILITY"), std::string::npos) << "after " << line << ": " << sent[i + 1];
        }
    }
    EXPECT_EQ(page_fetches, 3u);

    // Mail 5 (page 2, below page 0's lowest UID) and mail 101 (page 0) are
    // expunged by another client.
    const std::uint32_t below = all[4], on_page = all[100];
    h.peer->doveadm({"expunge", "-u", h.user.name, "mailbox", "INBOX", "uid", std::to_string(below)});
    h.peer->doveadm({"expunge", "-u", h.user.name, "mailbox", "INBOX", "uid", std::to_string(on_page)});
    auto again = h.run(fetch_emails_body(h.env, "acc", "INBOX", 0));
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(again->size(), 50u);
    EXPECT_FALSE(h.cached("INBOX", on_page)) << "gone from page 0";
    EXPECT_TRUE(h.cached("INBOX", below)) << "below page 0's lowest UID: left for its own page";
}

// An early mail with a far-future Date header, two mails of the same second
// and an old mail appended last: dates against the UIDs. The server's page
// is its message numbers, sorted by date with the two of one second in the
// order they came; once the cache holds the folder, each cached page is the
// newest received first, the later UID first on one second.
TEST(FolderPagesDovecot, CachedPagesAreNewestReceivedFirstWhenDatesDoNotFollowUids) {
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
    const auto uid = [&](std::uint32_t n) { return all[n - 1]; };

    std::vector<std::vector<std::uint32_t>> served;
    for (std::uint32_t page = 0; page < 2; ++page) {
        auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", page));
        ASSERT_TRUE(r.ok()) << "page " << page << ": " << r.error().text();
        served.push_back(uids(*r));
    }
    // Page 0 is mails 12..61 by date: 60 down to 32, then 30 before 31 as
    // they came, 29 down to 12, and the mail of 2023 last.
    std::vector<std::uint32_t> page0;
    for (std::uint32_t n = 60; n >= 32; --n) page0.push_back(uid(n));
    page0.push_back(uid(30));
    page0.push_back(uid(31));
    for (std::uint32_t n = 29; n >= 12; --n) page0.push_back(uid(n));
    page0.push_back(uid(61));
    EXPECT_EQ(served[0], page0);
    // Page 1 is mails 1..11, the far-future mail first.
    ASSERT_FALSE(served[1].empty());
    EXPECT_EQ(served[1].front(), uid(3));

    // The cache: 3, 60 down to 32, 31 before 30, 29 down to 1, then 61.
    std::vector<std::uint32_t> by_date = {uid(3)};
    for (std::uint32_t n = 60; n >= 1; --n)
        if (n != 3) by_date.push_back(uid(n));
    by_date.push_back(uid(61));
    for (std::uint32_t page = 0; page < 2; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        auto cached = h.run(cached_emails_body(h.env, "acc", "INBOX", page));
        ASSERT_TRUE(cached.ok()) << cached.error().text();
        const auto from = by_date.begin() + page * 50;
        EXPECT_EQ(uids(*cached), std::vector<std::uint32_t>(from, page == 0 ? from + 50 : by_date.end()));
    }
    // The bodies' downloads end before the harness does.
    EXPECT_TRUE(h.loop.turn_until(
        [&] {
            auto bodies = storage::db_list_body_cached_uids(*h.db, "acc", "INBOX");
            return bodies.ok() && bodies->size() == all.size();
        },
        200000));
}

}  // namespace
}  // namespace velta::commands

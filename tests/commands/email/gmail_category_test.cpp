// Gmail's own categories against the smart ones, with a scripted server
// that speaks Gmail's search extension and stands in for Gmail's host.
#include <gtest/gtest.h>

#include "commands/gmail_category_commands.h"
#include "mail_harness.h"
#include "search/category_comparison.h"

namespace velta::commands {
namespace {

using namespace testing;

// Compares the categories Gmail's searches return with the ones worked out locally, first through
// the whole command and then on the comparison function alone. A scripted server answers one
// search per category and then a header fetch, while a redirected endpoint lets the account keep
// Gmail's host name. The results are read from the command's report and from the category_gmail
// column. Other tests cover hosts that are refused and the rates for empty and one-sided input.
std::string envelope_item(std::uint32_t seq, std::uint32_t uid, const std::string& subject,
                          const std::string& header_block = {}) {
    std::string line = "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) +
                       " FLAGS () ENVELOPE (\"14 Nov 2023 10:00:00 +0000\" \"" + subject +
                       "\" ((\"Ann\" NIL \"ann\" \"test.local\")) NIL NIL ((NIL NIL \"me\" \"test.local\")) NIL NIL NIL "
                       "\"<m" + std::to_string(uid) + "@test>\")";
    // With a header block the line ends in an IMAP literal count, and the script has to supply
    // exactly that many bytes and the closing bracket. The List-Unsubscribe block is 43 bytes: 39
    // of text, its CR LF and the blank line's CR LF.
    if (header_block.empty()) return line + ")";
    return line + " BODY[HEADER.FIELDS (LIST-UNSUBSCRIBE)] {" + std::to_string(header_block.size()) + "}";
}

// Mail 3 is returned under both promotions and updates, and mail 9 under forums although the
// harness does not cache it. The fetch therefore names just 4, 3, 2 and 1, highest first. The
// separate text line, empty line and bracket after mail 3 complete its literal.
void gmail_session(Server& s) {
    const std::string unsubscribe = "List-Unsubscribe: <mailto:u@test.local>\r\n\r\n";
    session_script(s, "", {
        {"SELECT \"INBOX\"", {"* 9 EXISTS", "$TAG OK [READ-WRITE] done"}},
        {"UID SEARCH X-GM-RAW \"category:primary\"", {"* SEARCH 1 2", "$TAG OK"}},
        {"UID SEARCH X-GM-RAW \"category:promotions\"", {"* SEARCH 3", "$TAG OK"}},
        {"UID SEARCH X-GM-RAW \"category:social\"", {"* SEARCH", "$TAG OK"}},
        {"UID SEARCH X-GM-RAW \"category:updates\"", {"* SEARCH 3 4", "$TAG OK"}},
        {"UID SEARCH X-GM-RAW \"category:forums\"", {"* SEARCH 9", "$TAG OK"}},
        {"UID FETCH 4,3,2,1 ", {envelope_item(1, 1, "Hi"), envelope_item(2, 2, "Lunch"),
                                envelope_item(3, 3, "Weekly news", unsubscribe), "List-Unsubscribe: <mailto:u@test.local>",
                                "", ")", envelope_item(4, 4, "Your order"), "$TAG OK fetched"}},
    });
}

struct GmailHarness : MailHarness {
    Server s{loop.executor(), Server::Mode::Tls};
    GmailHarness() {
        // The first test runs the command twice, so the server has to take more than one
        // connection.
        s.accept_many();
        Account a = account(0);
        a.imap_host = "IMAP.Gmail.com";  // the provider's host, letter case aside
        a.allow_invalid_certs = true;
        EXPECT_TRUE(storage::db_upsert_account(*db, a).ok());
        // Sends each connection to the local server whatever host and port are asked for. The
        // account's host name stays untouched, so the check for Gmail still sees it.
        env.tls.endpoint = [port = s.port()](const std::string&, std::uint16_t) {
            return std::pair<std::string, std::uint16_t>{"127.0.0.1", port};
        };
        for (std::uint32_t uid = 1; uid <= 5; ++uid) cache("INBOX", uid);
        // Mail 5 starts with a category although no search returns it, so that clearing it can be
        // observed.
        sql("UPDATE emails_cache SET category_gmail = 'social' WHERE uid = 5");
    }
    // A "-" stands for a mail with no Gmail category and "?" for a failed query, which keeps the
    // two apart in a test message.
    std::string gmail_of(std::uint32_t uid) {
        auto v = db->with_connection([&](storage::Connection& c) {
            return c.query_row("SELECT coalesce(category_gmail, '-') FROM emails_cache WHERE uid = ?1",
                               {static_cast<std::int64_t>(uid)}, [](const storage::Row& r) { return r.text(0); });
        });
        return v.ok() ? *v : "?";
    }
};

TEST(GmailCategories, StoredComparedAndRerunRequested) {
    GmailHarness h;
    gmail_session(h.s);
    auto r = h.run(compare_categories_with_gmail_body(h.env, "acc"));
    ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << h.s.received_text();
    EXPECT_TRUE(h.s.unexpected().empty()) << h.s.received_text();
    // Mails 1 to 4 count: 5 is cached but was not returned, and 9 was returned but is not cached.
    EXPECT_EQ(r->compared, 4u);
    EXPECT_EQ(r->reclassified, 1u) << "the list mail's header category";
    // Returned under promotions and updates: the later search wins.
    EXPECT_EQ(h.gmail_of(3), "updates");
    EXPECT_EQ(h.gmail_of(1), "primary");
    EXPECT_EQ(h.gmail_of(5), "-") << "a mail no search returned is cleared";
    EXPECT_TRUE(h.retrain.load());
    // Gmail has 1 and 2 as primary and 3 and 4 as updates. Locally 1, 2 and 4 are primary and 3 is
    // promotions, so two of four agree. The noise is the share of Gmail's non-primary mails shown
    // as primary, one of two; none of Gmail's primary mails is hidden.
    EXPECT_FLOAT_EQ(r->current.agreement, 0.5f);
    EXPECT_FLOAT_EQ(r->current.primary_noise, 0.5f);
    EXPECT_FLOAT_EQ(r->current.primary_hidden, 0.0f);
    // The first index is Gmail's category and the second the local one, in the order of the
    // searches from 0: mail 3 is updates (3) for Gmail and promotions (1) here.
    EXPECT_EQ(r->current.confusion[3][1], 1u);

    // The same answer again changes nothing.
    gmail_session(h.s);
    auto again = h.run(compare_categories_with_gmail_body(h.env, "acc"));
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(again->reclassified, 0u);
}

TEST(GmailCategories, OtherHostsAreRefusedBeforeConnecting) {
    // Apart from letter case the host has to match exactly: a leading blank, another Google name
    // and a local host are all refused.
    for (const char* host : {" imap.gmail.com", "imap.googlemail.com", "localhost"}) {
        SCOPED_TRACE(host);
        // A new harness for each host keeps the connection flag and the count of password requests
        // from carrying over.
        GmailHarness h;
        Account a = h.account(0);
        a.imap_host = host;
        ASSERT_TRUE(storage::db_upsert_account(*h.db, a).ok());
        auto r = h.run(compare_categories_with_gmail_body(h.env, "acc"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "invalid: Gmail accounts only");
        EXPECT_FALSE(h.s.connected());
        EXPECT_EQ(h.secrets_asked, 0);
    }
}

TEST(GmailCategoryEval, RatesExamplesAndEmptyInput) {
    auto empty = search::category_eval_compare({}, {});
    EXPECT_EQ(empty.compared, 0u);
    EXPECT_EQ(empty.current.agreement, 0.0f);
    EXPECT_EQ(empty.headers.primary_noise, 0.0f);
    // Even with no input the table has its five rows, so a caller can index it without checking
    // the size first.
    ASSERT_EQ(empty.examples.size(), 5u);
    EXPECT_TRUE(empty.examples[0][0].empty());

    std::vector<storage::EffectiveCategoryRow> rows;
    std::unordered_map<std::uint32_t, std::size_t> gmail;
    for (std::uint32_t uid = 1; uid <= 10; ++uid) {
        storage::EffectiveCategoryRow r;
        r.uid = uid;
        // Mails 1 and 2 are promotions and 3 to 10 primary, while Gmail has all ten as primary.
        // Two of ten are hidden, which gives 0.2.
        r.category = uid <= 2 ? "promotions" : "primary";
        r.sender = "Sender " + std::to_string(uid);
        r.subject = std::string(120, 's');
        rows.push_back(r);
        gmail[uid] = 0;
    }
    auto c = search::category_eval_compare(rows, gmail);
    EXPECT_FLOAT_EQ(c.current.primary_hidden, 0.2f);
    EXPECT_FLOAT_EQ(c.current.primary_noise, 0.0f) << "only primary mail: no division by zero";
    EXPECT_FLOAT_EQ(c.headers.agreement, 1.0f) << "absent header categories count as primary";
    // Eight mails fall into this cell, but three are kept as examples, starting with the first in
    // row order. The 120-character subjects are cut to 90.
    ASSERT_EQ(c.examples[0][0].size(), 3u);
    EXPECT_EQ(c.examples[0][0][0].second.size(), 90u);
    EXPECT_EQ(c.examples[0][0][0].first, "Sender 3");
}

}  // namespace
}  // namespace velta::commands

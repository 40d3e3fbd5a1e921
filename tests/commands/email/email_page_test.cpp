// Folder pages: the sequence range of each page, newest first, the cache
// following the server (flags, vanished rows, a recreated folder), the
// fallbacks for answers that cannot be read, the bodies prefetched after
// the answer, and POP3 pages answered from the local store.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "commands/email_folder_commands.h"
#include "commands/email_page_commands.h"
#include "json/convert.h"
#include "mail/offline/folder_write_locks.h"
#include "mail_harness.h"
#include "storage/db/folder_validity.h"
#include "storage/db/pop3_local.h"

namespace velta::commands {
namespace {

using namespace testing;

// Left open after the body section, since a scripted step names only the beginning of the command
// it expects. This one and the next differ only in their last item: the first body part here, the
// header there, which is how a script tells the preview request from the plain one.
constexpr std::string_view kPreviewFetch = "(UID FLAGS ENVELOPE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[1]";
constexpr std::string_view kPlainFetch = "(UID FLAGS ENVELOPE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER";

// Turns a UID into a distinct time, one second per UID: 200 gives 200 / 60 = 3 minutes and 200 %
// 60 = 20 seconds, so 10:03:20. Higher UIDs are later, which lets tests read "newest first" off
// the UIDs. The minutes stay valid below UID 3600.
std::string date_of(std::uint32_t uid) {
    // The padding is wrapped in a std::string because the conditional yields a plain char pointer,
    // and a literal cannot be added to another pointer.
    return "14 Nov 2023 10:" + std::string(uid / 60 < 10 ? "0" : "") + std::to_string(uid / 60) + ":" +
           std::string(uid % 60 < 10 ? "0" : "") + std::to_string(uid % 60) + " +0000";
}

// One FETCH answer with an envelope; `date` empty for an undated message.
std::string item(std::uint32_t seq, std::uint32_t uid, const std::string& flags, const std::string& date,
                 const std::string& subject = {}) {
    // NIL has to stand without quotes: in IMAP a quoted "NIL" would be a string with those
    // letters, not an absent date.
    const std::string d = date.empty() ? "NIL" : "\"" + date + "\"";
    const std::string subj = subject.empty() ? "subject " + std::to_string(uid) : subject;
    // The envelope's fields count by position: date, subject, from, sender, reply-to, to, cc, bcc,
    // in-reply-to, message-id. The subject goes between quotes as it is, so a caller must pass
    // none with a quote or a backslash. The Message-ID follows from the UID, <m12@test> for UID
    // 12, and tests that cache a body beforehand rely on that form.
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" + flags +
           ") RFC822.SIZE 100 ENVELOPE (" + d + " \"" + subj +
           "\" ((\"Ann\" NIL \"ann\" \"test.local\")) NIL NIL ((NIL NIL \"me\" \"test.local\")) NIL NIL NIL \"<m" +
           std::to_string(uid) + "@test>\"))";
}

// Messages start..end with UID = sequence number, dated in UID order.
std::vector<std::string> items(std::uint32_t start, std::uint32_t end) {
    // The list ends with the tagged OK, so it is a whole scripted answer by itself; a caller that
    // needs another ending, such as a refusal, builds its list from item() instead.
    std::vector<std::string> out;
    for (std::uint32_t i = start; i <= end; ++i) out.push_back(item(i, i, "", date_of(i)));
    out.push_back("$TAG OK fetched");
    return out;
}

// Parentheses that open and never close. The tests send it with a tagged OK behind it, so the
// command itself succeeds and only the reading of the answer fails; that is what separates the
// fallback cases from those answering NO.
const std::string kUnreadable = "* 1 FETCH (UID 1 FLAGS (" + std::string(300, '(') + "))";

// Scripts the opening of one connection, LOGIN and SELECT. A test whose client reconnects calls it
// again at that place in the script. `exists` fixes the page ranges the client will ask for, and
// `validity` is changed only by the tests about a recreated folder.
void sign_in(Server& s, std::uint32_t exists, std::uint64_t validity = 7) {
    s.on("LOGIN", {"$TAG OK"});
    s.on("SELECT \"INBOX\"", {"* " + std::to_string(exists) + " EXISTS",
                              "* OK [UIDVALIDITY " + std::to_string(validity) + "] ok",
                              "$TAG OK [READ-WRITE] done"});
}

// A range of one message is written as a single number: (3, 3) gives "FETCH 3 ..." and (71, 120)
// gives "FETCH 71:120 ...". The script must use the same form as the client or the step would not
// match.
std::string fetch_of(std::uint32_t start, std::uint32_t end, std::string_view items) {
    return "FETCH " + (start == end ? std::to_string(start) : std::to_string(start) + ":" + std::to_string(end)) +
           " " + std::string(items);
}

// Keeps the order of the list, so comparing its result with a literal vector checks the sorting as
// well as the membership.
std::vector<std::uint32_t> uids(const std::vector<EmailSummary>& list) {
    std::vector<std::uint32_t> out;
    for (const auto& s : list) out.push_back(s.uid);
    return out;
}

// Pages count back from the last message: the end is exists - 50 × page and the start is 49 below
// it, but not under 1. For 120 messages, page 1 ends at 120 - 50 = 70 and starts at 21; page 2
// ends at 20 and is cut to 1..20. Without a message left there is no range at all.
TEST(PageRange, FiftyPerPageDownToMessageOne) {
    struct Case {
        std::uint32_t exists, page;
        std::optional<PageRange> range;
    };
    // The last two rows sit at the edge of 32 bits. 50 × 85899345 is 4294967250, which leaves
    // messages 1..45, yet 50 × (page + 1) is 4294967300 and would wrap to 4. One page earlier the
    // product is 4294967200, so the range ends at 95 and starts at 46.
    const std::vector<Case> cases = {
        {120, 0, PageRange{71, 120}}, {120, 1, PageRange{21, 70}}, {120, 2, PageRange{1, 20}},
        {120, 3, std::nullopt},       {100, 0, PageRange{51, 100}}, {100, 1, PageRange{1, 50}},
        {100, 2, std::nullopt},       {0, 0, std::nullopt},         {30, 0, PageRange{1, 30}},
        {50, 0, PageRange{1, 50}},    {51, 1, PageRange{1, 1}},
        // 50 × (page + 1) past 32 bits: beyond any folder, not a wrapped range.
        {4000000000u, 4000000000u, std::nullopt},
        {4294967295u, 85899345u, PageRange{1, 45}},
        {4294967295u, 85899344u, PageRange{46, 95}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page_range(c.exists, c.page), c.range) << c.exists << " messages, page " << c.page;
}

// Message numbers 1..4 carry the UIDs 11, 12, 13 and 15, so mixing up the two kinds of number
// would show. The expected order follows the dates: 12 at 10:03:20, then 13 and 15 both at
// 10:01:40 in the order they came, then 11 without a date.
TEST(FetchEmails, PageZeroIsNewestFirstAndTheCacheFollowsTheServer) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    sign_in(s, 4);
    // Dates out of UID order, one undated message: sorted by date, undated
    // last, two of the same second in the order they came.
    s.on(fetch_of(1, 4, kPreviewFetch), {item(1, 11, "", ""), item(2, 12, "\\Seen", date_of(200)),
                                         item(3, 13, "\\Flagged", date_of(100)), item(4, 15, "", date_of(100)),
                                         "$TAG OK fetched"});
    // No X-GM-EXT-1 is offered here, so the client must go straight to LOGOUT; the loop over the
    // sent commands below checks that no Gmail item was asked for.
    s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1 IDLE", "$TAG OK"});
    s.on("LOGOUT", {"* BYE", "$TAG OK"});
    h.account(s.port());
    h.cache("INBOX", 12);  // unseen in the cache, seen on the server
    // UID 14 lies between the answered 13 and 15 and above the page's lowest UID, 11, so its
    // absence from the answer proves that the message is gone.
    h.cache("INBOX", 14);  // gone from the server
    h.cache("Archive", 14);  // another folder: untouched

    auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", 0));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(uids(*r), (std::vector<std::uint32_t>{12, 13, 15, 11}));
    // No step left means that the whole script was played, the LOGOUT included; a client that
    // stopped early would leave steps behind.
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    for (const auto& line : commands_sent(s)) EXPECT_EQ(line.find("X-GM-MSGID"), std::string::npos) << line;
    EXPECT_EQ(h.column("INBOX", 12, "seen"), 1) << "the server's flag reaches the cache";
    EXPECT_EQ(h.column("INBOX", 13, "flagged"), 1);
    EXPECT_TRUE(h.cached("INBOX", 11));
    EXPECT_FALSE(h.cached("INBOX", 14)) << "vanished from a page reaching message 1";
    EXPECT_TRUE(h.cached("Archive", 14));
}

// The four cached rows cover the positions a row can have against page 0: UID 5 below its lowest
// UID, 30 listed by it, 35 inside its range but missing from the answer, and 70 above its highest.
// On page 1 the last three are outside the range, and a page other than 0 gives no ground to
// remove them.
TEST(FetchEmails, VanishedRowsOnlyAboveTheLowestUidOfPageZero) {
    struct Case {
        std::string name;
        std::uint32_t page;
        std::vector<std::uint32_t> kept, removed;
    };
    // 60 messages, UIDs 1..60: page 0 is 11..60, page 1 is 1..10.
    const std::vector<Case> cases = {
        {"page 0", 0, {5, 30}, {35, 70}},
        {"page 1 removes nothing", 1, {5, 30, 35, 70}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The harness and its cache are new for each case, so rows removed by one case cannot be
        // missed by the next.
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        sign_in(s, 60);
        std::vector<std::string> reply;
        // Dereferenced without a check, which holds because 60 messages have both a page 0 and a
        // page 1; a case with a later page would need one.
        const auto range = *page_range(60, c.page);
        for (std::uint32_t i = range.start; i <= range.end; ++i)
            if (i != 35) reply.push_back(item(i, i, "", date_of(i)));
        // Written by hand because items() would close the answer itself, with UID 35 still in it.
        reply.push_back("$TAG OK fetched");
        s.on(fetch_of(range.start, range.end, kPreviewFetch), reply);
        s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
        s.on("LOGOUT", {"$TAG OK"});
        h.account(s.port());
        for (std::uint32_t uid : {5u, 30u, 35u, 70u}) h.cache("INBOX", uid);
        auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", c.page));
        ASSERT_TRUE(r.ok()) << r.error().text();
        for (std::uint32_t uid : c.kept) EXPECT_TRUE(h.cached("INBOX", uid)) << uid;
        for (std::uint32_t uid : c.removed) EXPECT_FALSE(h.cached("INBOX", uid)) << uid;
    }
}

// 120 mails whose dates do not follow their UIDs, as after an import that
// appended the old mail last: UIDs 1..70 are dated 2024 to 2026 in UID
// order, UIDs 71..120 are from 2019. UID = message number.
std::string imported_date(std::uint32_t uid) {
    // Integer division sets the steps: UIDs 1..29 fall in 2024, 30..59 in 2025 and 60..70 in 2026.
    // The year never goes back as the UID grows, and within a year the hour and minute below keep
    // the order.
    const unsigned year = uid <= 70 ? 2024 + uid / 30 : 2019;
    // The hour is a 1 followed by uid / 60: UID 59 is at 10:59, UID 60 at 11:00 and UID 120 at
    // 12:00. That single digit holds for UIDs below 600.
    return "14 Nov " + std::to_string(year) + " 1" + std::to_string(uid / 60) + ":" + (uid % 60 < 10 ? "0" : "") +
           std::to_string(uid % 60) + ":00 +0000";
}

// Like items(), with the dates of the imported folder; it too closes with the tagged OK.
std::vector<std::string> imported_items(std::uint32_t start, std::uint32_t end) {
    std::vector<std::string> out;
    for (std::uint32_t i = start; i <= end; ++i) out.push_back(item(i, i, "", imported_date(i)));
    out.push_back("$TAG OK fetched");
    return out;
}

// Every command the server received, without its tag, in order.
std::vector<std::string> untagged_commands(const Server& s) {
    // A line without a space is kept whole: find then returns npos, and npos + 1 wraps to 0.
    std::vector<std::string> out;
    for (const auto& line : s.received()) out.push_back(line.substr(line.find(' ') + 1));
    return out;
}

// A server that sorts is still read by message numbers: page p is the p-th
// 50 from the end of the folder, whatever the dates, asked for with FETCH
// right after the SELECT; the capabilities are asked after it, for the
// Gmail identifiers.
TEST(FetchEmails, PagesAreMessageNumbersFromTheEndWhateverTheDates) {
    struct Case {
        std::uint32_t page;
        std::uint32_t start, end;  // 0, 0: past the end
    };
    const std::vector<Case> cases = {{0, 71, 120}, {1, 21, 70}, {2, 1, 20}, {3, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("page " + std::to_string(c.page));
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        // SORT is offered as early as the LOGIN answer, so the client could know of it before its
        // first fetch. The expected commands still hold no SORT, and CAPABILITY comes after the
        // FETCH.
        s.on("LOGIN", {"$TAG OK [CAPABILITY IMAP4rev1 SORT SORT=DISPLAY ESORT] in"});
        s.on("SELECT \"INBOX\"", {"* 120 EXISTS", "* OK [UIDVALIDITY 7] ok", "$TAG OK [READ-WRITE] done"});
        // Built alongside the script, as beginnings of commands. A page past the end has no range
        // to fetch and no mail to identify, so its list is LOGIN, SELECT and LOGOUT.
        std::vector<std::string> expected = {"LOGIN", "SELECT \"INBOX\""};
        if (c.start != 0) {
            s.on(fetch_of(c.start, c.end, kPreviewFetch), imported_items(c.start, c.end));
            s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1 SORT SORT=DISPLAY ESORT", "$TAG OK"});
            expected.push_back(fetch_of(c.start, c.end, kPreviewFetch));
            expected.push_back("CAPABILITY");
        }
        s.on("LOGOUT", {"$TAG OK"});
        expected.push_back("LOGOUT");
        h.account(s.port());
        // UID 500 is above every UID of the folder. Page 0, whose lowest UID is 71, has to notice
        // that it is gone; the other pages, the one past the end included, have to leave it.
        h.cache("INBOX", 500);  // gone from the server
        auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", c.page));
        ASSERT_TRUE(r.ok()) << r.error().text();
        // Each range's dates run with its UIDs: newest first is UID descending.
        std::vector<std::uint32_t> want;
        // The test against 0 is for the page past the end, where start and end are both 0: u >= 0
        // holds for every unsigned value, so without it the loop would add 0, wrap around and go
        // on. For page 2 the loop ends by itself once u falls below 1.
        for (std::uint32_t u = c.end; u >= c.start && u != 0; --u) want.push_back(u);
        EXPECT_EQ(uids(*r), want);
        const auto got = untagged_commands(s);
        // An assertion that stops the test, because the loop below indexes both lists by the same
        // i.
        ASSERT_EQ(got.size(), expected.size()) << s.received_text();
        // Compared over the length of the expected text only, since LOGIN goes on with the
        // credentials and the FETCH constant is cut short.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].substr(0, expected[i].size()), expected[i]) << "command " << i;
        EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
        EXPECT_EQ(h.cached("INBOX", 500), c.page != 0) << "page 0 checks from its lowest UID up";
    }
}

// The cached pages of that folder, once the server's three pages are in,
// are its newest received mail first: they hold other mails than the
// server's pages of the same numbers.
TEST(FetchEmails, CachedPagesOfAnImportedFolderAreNewestReceivedFirst) {
    // One harness for the three pages, so its cache gathers the whole folder; the cached pages are
    // read only after the last of them.
    MailHarness h;
    for (std::uint32_t page = 0; page < 3; ++page) {
        // A server of its own per page: the bodies' prefetch is not its script.
        Server s(h.loop.executor(), Server::Mode::Tls);
        sign_in(s, 120);
        const auto range = *page_range(120, page);
        s.on(fetch_of(range.start, range.end, kPreviewFetch), imported_items(range.start, range.end));
        s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1 SORT", "$TAG OK"});
        s.on("LOGOUT", {"$TAG OK"});
        // Points the same account at the new server's port; the rows stored by the earlier pages
        // stay.
        h.account(s.port());
        auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", page));
        ASSERT_TRUE(r.ok()) << r.error().text();
        // Checked while this page's server still exists, since it goes at the end of the loop's
        // body.
        EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    }
    // By date the folder runs 70..1 and then 120..71. Page 0 takes 70..21; page 1 takes the
    // remaining 20 mails, 20..1, and the first 30 of the old ones, 120..91; page 2 is left with
    // 90..71. The first and last UID together with the size are enough to tell these pages from
    // the server's.
    struct Case {
        std::uint32_t page, first, last;
        std::size_t size;
    };
    // 70..1 of 2024 to 2026, then 120..71 of 2019.
    for (const Case& c : {Case{0, 70, 21, 50}, Case{1, 20, 91, 50}, Case{2, 90, 71, 20}}) {
        SCOPED_TRACE("page " + std::to_string(c.page));
        auto cached = h.run(cached_emails_body(h.env, "acc", "INBOX", c.page));
        ASSERT_TRUE(cached.ok()) << cached.error().text();
        ASSERT_EQ(cached->size(), c.size);
        EXPECT_EQ(cached->front().uid, c.first);
        EXPECT_EQ(cached->back().uid, c.last);
    }
}

// The keys of each object of a JSON array of flat records, in written order.
std::vector<std::vector<std::string>> keys_in_order(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    // Arrays and objects both count. In an array of records the outer bracket is depth 1 and a
    // record's own keys stand at depth 2, while anything in a nested value, such as an array of
    // labels, is deeper and is passed over.
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A string is skipped as a whole, so a brace or bracket in a subject does not change the
        // depth.
        if (c == '"') {
            // Finds the closing quote, stepping over a backslash together with the character it
            // escapes, so \" does not end the string. It counts on well-formed JSON: without a
            // closing quote it would run past the end of the text.
            std::size_t end = i + 1;
            while (text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            // A string is a key when a colon follows it at once, so the text must have no space
            // before its colons. If the string is the last thing in the text, the read one past
            // the end gives the terminating NUL, which is no colon.
            if (depth == 2 && text[end + 1] == ':') out.back().push_back(text.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '{' || c == '[') {
            // The record is added when its brace opens, before any key is seen, so out.back()
            // exists for the keys and an empty object still counts as a record.
            if (c == '{' && depth == 1) out.emplace_back();
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return out;
}

// A listed mail is the summary's keys alone, in the record's order, whatever
// its envelope or body says: the recipients of its To and an S/MIME body are
// no keys of it; that body, disposed as an attachment, is its paperclip; and
// the listing writes no recipients into the cache.
TEST(FetchEmails, ListedMailsCarryTheSummarysKeysInItsOrder) {
    // Message 1 is plain text, message 2 a single pkcs7-mime part without a multipart around it.
    // Both name two recipients, so a listing that let them through would show it in the JSON of
    // either mail.
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    sign_in(s, 2);
    const std::string to = "((\"Bea Roy\" NIL \"bea\" \"example.org\")(NIL NIL \"carl\" \"example.net\"))";
    const auto envelope = [&](std::uint32_t uid) {
        return "ENVELOPE (\"" + date_of(uid) + "\" \"subject " + std::to_string(uid) +
               "\" ((\"Ann\" NIL \"ann\" \"test.local\")) NIL NIL " + to + " NIL NIL NIL \"<m" + std::to_string(uid) +
               "@test>\")";
    };
    s.on(fetch_of(1, 2, kPreviewFetch),
         {"* 1 FETCH (UID 1 FLAGS () RFC822.SIZE 100 " + envelope(1) +
              " BODYSTRUCTURE (\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 5 1 NIL NIL NIL NIL))",
          "* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 3000 " + envelope(2) +
              " BODYSTRUCTURE (\"application\" \"pkcs7-mime\" (\"smime-type\" \"enveloped-data\" \"name\" "
              "\"smime.p7m\") NIL NIL \"base64\" 2000 NIL (\"attachment\" (\"filename\" \"smime.p7m\")) NIL NIL))",
          "$TAG OK fetched"});
    s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
    s.on("LOGOUT", {"$TAG OK"});
    h.account(s.port());
    auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", 0));
    ASSERT_TRUE(r.ok()) << r.error().text();
    // Stops the test on a wrong size or order, because the two lines below take message 2 at index
    // 0 and message 1 at index 1.
    ASSERT_EQ(uids(*r), (std::vector<std::uint32_t>{2, 1}));
    EXPECT_TRUE((*r)[0].has_attachments) << "the smime.p7m body is disposed as an attachment";
    EXPECT_FALSE((*r)[1].has_attachments);

    // The record's keys in its order; those after hasAttachments only when set.
    const std::vector<std::string> table = {"uid", "folder", "messageId", "fromName", "fromAddr", "subject",
                                            "snippet", "receivedAt", "seen", "flagged", "hasAttachments",
                                            "category", "labels", "kind", "inReplyTo", "references", "threadId",
                                            "threadSize", "answered", "forwarded", "priority", "expires"};
    const std::vector<std::string> eleven(table.begin(), table.begin() + 11);
    auto cached = h.run(cached_emails_body(h.env, "acc", "INBOX", 0));
    ASSERT_TRUE(cached.ok()) << cached.error().text();
    // The answer from the server and the page read back from the cache go through the same checks,
    // so the two sources cannot drift apart in shape.
    for (const std::string& text : {json::to_text(*r), json::to_text(*cached)}) {
        SCOPED_TRACE(text);
        const auto listed = keys_in_order(text);
        ASSERT_EQ(listed.size(), 2u);
        for (const auto& keys : listed) {
            // Stops before the ranges below would reach past the end of a shorter list.
            ASSERT_GE(keys.size(), 11u);
            EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 11), eleven);
            // `at` is where the search in the table goes on, one past the last key found, so a
            // repeated or misplaced key is not found again. After "labels" at index 12 the search
            // starts at 13, and a "category" that follows, at index 11, fails.
            std::size_t at = 11;
            for (std::size_t k = 11; k < keys.size(); ++k) {
                const auto found = std::find(table.begin() + static_cast<std::ptrdiff_t>(at), table.end(), keys[k]);
                ASSERT_NE(found, table.end()) << keys[k] << " is no key of the record, or out of its order";
                at = static_cast<std::size_t>(found - table.begin()) + 1;
            }
        }
    }
    // Looks at the stored rows directly, because the JSON above could not show recipients that
    // were written but not listed.
    auto recipients = h.db->with_connection([](storage::Connection& c) {
        return c.query_row("SELECT count(*) FROM emails_cache WHERE to_json IS NOT NULL", {},
                           [](const storage::Row& row) { return row.int64(0); });
    });
    ASSERT_TRUE(recipients.ok()) << recipients.error().text();
    EXPECT_EQ(*recipients, 0) << "the body's write keeps the recipients, not the listing's";
}

// Only page 0 of an empty folder proves that nothing is left on the server, so only that case
// clears the cached row. Page 1 of the same folder, and page 1 of a folder of 40, answer an empty
// list and touch nothing.
TEST(FetchEmails, EmptyFolderAndPagesPastTheEnd) {
    struct Case {
        std::string name;
        std::uint32_t exists, page;
        bool cache_emptied;
    };
    const std::vector<Case> cases = {
        {"empty folder, page 0", 0, 0, true},
        {"empty folder, page 1", 0, 1, false},
        {"past the end", 40, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        // The script goes from SELECT to LOGOUT, so a FETCH or CAPABILITY sent for a page without
        // messages would not fit it.
        sign_in(s, c.exists);
        s.on("LOGOUT", {"$TAG OK"});
        h.account(s.port());
        h.cache("INBOX", 3);
        auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", c.page));
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_TRUE(r->empty());
        EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
        EXPECT_EQ(h.cached("INBOX", 3), !c.cache_emptied);
    }
}

// The fallbacks run in this order: the range with preview, the range without it, then message by
// message with preview and, for one that fails, with minimal items. After an unreadable answer the
// next command goes out on a new connection, while a tagged NO ends the page at once.
// `connections` counts these steps.
TEST(FetchEmails, UnreadableAnswersFallBackStepByStep) {
    struct Case {
        std::string name;
        std::function<void(Server&)> script;
        std::vector<std::uint32_t> answered;  // empty with `error`
        std::string error;
        std::size_t connections;
        bool keeps_row_3 = false;  // cached, not answered
    };
    // The longest case takes six connections: preview, plain, then single messages, where 1 reads
    // well and 2 fails, 2 again with minimal items followed by 3 failing, 3 again with minimal
    // items failing too, and last the listing of UIDs. That listing shows UID 3 to be on the
    // server still, so its cached row stays though the mail is not answered.
    const std::vector<Case> cases = {
        {"preview unreadable: again without preview on a new connection",
         [](Server& s) {
             sign_in(s, 2);
             s.on(fetch_of(1, 2, kPreviewFetch), {kUnreadable, "$TAG OK"});
             sign_in(s, 2);
             s.on(fetch_of(1, 2, kPlainFetch), items(1, 2));
             s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
             s.on("LOGOUT", {"$TAG OK"});
         },
         {2, 1}, "", 2},
        {"both unreadable: one by one, minimal items, an unreadable message left out",
         [](Server& s) {
             sign_in(s, 3);
             s.on(fetch_of(1, 3, kPreviewFetch), {kUnreadable, "$TAG OK"});
             sign_in(s, 3);
             s.on(fetch_of(1, 3, kPlainFetch), {kUnreadable, "$TAG OK"});
             sign_in(s, 3);
             s.on(fetch_of(1, 1, kPreviewFetch), {item(1, 1, "", date_of(1)), "$TAG OK"});
             s.on(fetch_of(2, 2, kPreviewFetch), {kUnreadable, "$TAG OK"});
             sign_in(s, 3);
             s.on(fetch_of(2, 2, "(UID FLAGS ENVELOPE RFC822.SIZE)"), {item(2, 2, "", date_of(2)), "$TAG OK"});
             s.on(fetch_of(3, 3, kPreviewFetch), {kUnreadable, "$TAG OK"});
             sign_in(s, 3);
             s.on(fetch_of(3, 3, "(UID FLAGS ENVELOPE RFC822.SIZE)"), {kUnreadable, "$TAG OK"});
             sign_in(s, 3);
             s.on(fetch_of(1, 3, "(UID)"),
                  {"* 1 FETCH (UID 1)", "* 2 FETCH (UID 2)", "* 3 FETCH (UID 3)", "$TAG OK"});
             s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
             s.on("LOGOUT", {"$TAG OK"});
         },
         {2, 1}, "", 6, true},
        {"no message readable at all: an error, not an empty folder",
         [](Server& s) {
             sign_in(s, 2);
             s.on(fetch_of(1, 2, kPreviewFetch), {kUnreadable, "$TAG OK"});
             sign_in(s, 2);
             s.on(fetch_of(1, 2, kPlainFetch), {kUnreadable, "$TAG OK"});
             for (std::uint32_t i : {1u, 2u}) {
                 sign_in(s, 2);
                 s.on(fetch_of(i, i, kPreviewFetch), {kUnreadable, "$TAG OK"});
                 sign_in(s, 2);
                 s.on(fetch_of(i, i, "(UID FLAGS ENVELOPE RFC822.SIZE)"), {kUnreadable, "$TAG OK"});
             }
         },
         {}, "unreadable IMAP server response", 6},
        {"answers about messages never asked for are left out",
         [](Server& s) {
             sign_in(s, 2);
             s.on(fetch_of(1, 2, kPreviewFetch), {item(1, 1, "", date_of(1)), item(2, 2, "", date_of(2)),
                                                  item(3, 500000, "", date_of(3)), item(40, 500001, "", date_of(4)),
                                                  "$TAG OK"});
             s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
             s.on("LOGOUT", {"$TAG OK"});
         },
         {2, 1}, "", 1},
        {"a refused bulk fetch fails the page",
         [](Server& s) {
             sign_in(s, 2);
             s.on(fetch_of(1, 2, kPreviewFetch), {"$TAG NO busy"});
         },
         {}, "IMAP: no response: busy", 1},
        {"a refusal after an unreadable answer fails the page",
         [](Server& s) {
             sign_in(s, 2);
             s.on(fetch_of(1, 2, kPreviewFetch), {kUnreadable, "$TAG OK"});
             sign_in(s, 2);
             s.on(fetch_of(1, 2, kPlainFetch), {kUnreadable, "$TAG OK"});
             sign_in(s, 2);
             s.on(fetch_of(1, 1, kPreviewFetch), {item(1, 1, "", date_of(1)), "$TAG OK"});
             s.on(fetch_of(2, 2, kPreviewFetch), {"$TAG NO gone"});
         },
         {}, "IMAP: no response: gone", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        // Set for all cases alike, since most of them reconnect; the number of connections used is
        // compared at the end of the loop.
        s.accept_many();
        c.script(s);
        h.account(s.port());
        // Row 3 tells apart why a message is missing. With two messages in the folder it is gone
        // and its row goes; with three it was merely unreadable and its row stays; after an error
        // nothing is known and it stays as well.
        h.cache("INBOX", 3);
        auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", 0));
        if (!c.error.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), c.error);
            // In the last case message 1 was read well before message 2 was refused, and even so
            // it must not be stored: the cache is written only once the server part has succeeded.
            EXPECT_FALSE(h.cached("INBOX", 1)) << "nothing stored after a failed server part";
            EXPECT_TRUE(h.cached("INBOX", 3)) << "a failed page removes no row";
        } else {
            ASSERT_TRUE(r.ok()) << r.error().text();
            EXPECT_EQ(uids(*r), c.answered);
            EXPECT_EQ(h.cached("INBOX", 3), c.keeps_row_3)
                << "a message left out as unreadable keeps its row; one the server lacks goes";
            // The two foreign answers carry message numbers 3 and 40, outside the requested 1:2.
            // They must be dropped before the write, not just left out of the answer.
            EXPECT_FALSE(h.cached("INBOX", 500000));
            EXPECT_FALSE(h.cached("INBOX", 500001));
        }
        EXPECT_EQ(s.connections(), c.connections);
        EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    }
}

// The counterpart of the case above where the listing of UIDs succeeds. Here it is refused, so UID
// 2 may be unreadable or gone and UID 9 may be gone or not; the page still answers what it could
// read and leaves all rows alone.
TEST(FetchEmails, SkippedMessageWithoutAListingRemovesNothing) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.accept_many();
    sign_in(s, 2);
    s.on(fetch_of(1, 2, kPreviewFetch), {kUnreadable, "$TAG OK"});
    sign_in(s, 2);
    s.on(fetch_of(1, 2, kPlainFetch), {kUnreadable, "$TAG OK"});
    sign_in(s, 2);
    s.on(fetch_of(1, 1, kPreviewFetch), {item(1, 1, "", date_of(1)), "$TAG OK"});
    s.on(fetch_of(2, 2, kPreviewFetch), {kUnreadable, "$TAG OK"});
    sign_in(s, 2);
    s.on(fetch_of(2, 2, "(UID FLAGS ENVELOPE RFC822.SIZE)"), {kUnreadable, "$TAG OK"});
    sign_in(s, 2);
    // A refusal of the listing is a readable answer, so it does not fail the page, and CAPABILITY
    // and LOGOUT follow on the same connection.
    s.on(fetch_of(1, 2, "(UID)"), {"$TAG NO not now"});
    s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
    s.on("LOGOUT", {"$TAG OK"});
    h.account(s.port());
    h.cache("INBOX", 2);
    h.cache("INBOX", 9);
    auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", 0));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(uids(*r), (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(h.cached("INBOX", 2));
    EXPECT_TRUE(h.cached("INBOX", 9)) << "which rows vanished is unknown";
}

// Two pages of one folder with UIDVALIDITY 7 and then 8. UID, Message-ID and subject of the first
// mail are the same both times, so the changed UIDVALIDITY alone says that the cached body belongs
// to another message.
TEST(FetchEmails, ARecreatedFolderNeverShowsAnOldBody) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.accept_many();
    sign_in(s, 1, 7);
    s.on(fetch_of(1, 1, kPreviewFetch), {item(1, 1, "", date_of(1), "Old"), "$TAG OK"});
    s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
    s.on("LOGOUT", {"$TAG OK"});
    // The folder is recreated: UIDVALIDITY 8, UID 1 another message with
    // the same Message-ID and subject (a copy re-sent), UID 2 new.
    sign_in(s, 2, 8);
    s.on(fetch_of(1, 2, kPreviewFetch), {item(1, 1, "", date_of(1), "Old"), item(2, 2, "", date_of(2)), "$TAG OK"});
    s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
    s.on("LOGOUT", {"$TAG OK"});
    h.account(s.port());

    // Stored before any UIDVALIDITY is known for the folder. The first page records 7 and must
    // keep the body, because a first sight is no proof of a change.
    EmailDetail old;
    old.uid = 1;
    old.folder = "INBOX";
    old.message_id = "<m1@test>";
    old.subject = "Old";
    old.body_text = "the old secret body";
    ASSERT_TRUE(storage::db_upsert_cached_email(*h.db, "acc", "INBOX", old).ok());
    // The raw message is kept apart from the parsed body, so it has to be dropped separately, and
    // the test checks both.
    const std::vector<std::uint8_t> raw = {'x'};
    ASSERT_TRUE(storage::db_put_local_message(*h.db, "acc", "INBOX", 1, raw).ok());
    h.cache("Archive", 1);  // another folder keeps its rows
    // The body is cached already: the first page starts no prefetch.
    auto first = h.run(fetch_emails_body(h.env, "acc", "INBOX", 0));
    ASSERT_TRUE(first.ok()) << first.error().text();
    auto before = storage::db_get_cached_email(*h.db, "acc", "INBOX", 1);
    ASSERT_TRUE(before.ok() && *before) << "the same folder keeps the body";

    auto second = h.run(fetch_emails_body(h.env, "acc", "INBOX", 0));
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_EQ(uids(*second), (std::vector<std::uint32_t>{2, 1}));
    // Read right after the second page, without turning the loop to let a new body arrive; a row
    // with a body here could only be the old one.
    auto cached = storage::db_get_cached_email(*h.db, "acc", "INBOX", 1);
    ASSERT_TRUE(cached.ok());
    EXPECT_FALSE(*cached) << "the body cached under the old folder is gone";
    auto local = storage::db_get_local_message(*h.db, "acc", "INBOX", 1);
    ASSERT_TRUE(local.ok());
    EXPECT_FALSE(*local);
    EXPECT_TRUE(h.cached("INBOX", 2));
    EXPECT_TRUE(h.cached("Archive", 1));
    // The new value must be kept along with the removal. If 7 stayed, the next page would see a
    // change again and drop the rows just stored.
    auto kept = storage::db_get_folder_uidvalidity(*h.db, "acc", "INBOX");
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, std::optional<std::uint64_t>(8));
}

// The UIDs read before and after a reconnection belong together only under one UIDVALIDITY. Here
// the first connection reports 7 and the second 9, so the page fails although the second answer is
// readable.
TEST(FetchEmails, UidValidityChangingBetweenReconnectionsFailsThePage) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.accept_many();
    sign_in(s, 2, 7);
    s.on(fetch_of(1, 2, kPreviewFetch), {kUnreadable, "$TAG OK"});
    sign_in(s, 2, 9);
    // Message 1 is answered as \Seen while its cached row is unseen, so the row would show it if
    // any part of this answer were written.
    s.on(fetch_of(1, 2, kPlainFetch), {item(1, 1, "\\Seen", date_of(1)), item(2, 2, "", date_of(2)), "$TAG OK"});
    s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
    s.on("LOGOUT", {"$TAG OK"});
    h.account(s.port());
    h.cache("INBOX", 1);
    auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", 0));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text().find("UIDVALIDITY"), std::string::npos) << r.error().text();
    EXPECT_EQ(h.column("INBOX", 1, "seen"), 0) << "nothing of a mixed page is stored";
}

TEST(FetchEmails, GmailIdentifiersAreStored) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    sign_in(s, 2);
    s.on(fetch_of(1, 2, kPreviewFetch), items(1, 2));
    s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1 X-GM-EXT-1", "$TAG OK"});
    // Asked for by UID in the page's order, newest first, hence 2,1. It comes after CAPABILITY,
    // because only X-GM-EXT-1 in that answer allows these two items.
    s.on("UID FETCH 2,1 (UID X-GM-MSGID X-GM-THRID)",
         {"* 2 FETCH (UID 2 X-GM-MSGID 222 X-GM-THRID 900)", "* 1 FETCH (UID 1 X-GM-MSGID 111 X-GM-THRID 900)",
          "$TAG OK"});
    s.on("LOGOUT", {"$TAG OK"});
    h.account(s.port());
    auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", 0));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    // Gathers the rows into one text of "uid=msgid/thrid " entries, with "-" for a missing value,
    // so a swapped or absent identifier shows in a single comparison.
    auto ids = h.db->with_connection([](storage::Connection& c) -> Result<std::string> {
        std::string out;
        VELTA_TRY(c.for_each_row("SELECT uid, gm_msgid, gm_thrid FROM emails_cache WHERE account_id = 'acc' "
                                 "ORDER BY uid",
                                 {}, [&](const storage::Row& r) -> Result<> {
                                     VELTA_ASSIGN_OR_RETURN(auto uid, r.int64(0));
                                     VELTA_ASSIGN_OR_RETURN(auto msgid, r.opt_text(1));
                                     VELTA_ASSIGN_OR_RETURN(auto thrid, r.opt_text(2));
                                     out += std::to_string(uid) + "=" + msgid.value_or("-") + "/" +
                                            thrid.value_or("-") + " ";
                                     return ok();
                                 }));
        return out;
    });
    ASSERT_TRUE(ids.ok()) << ids.error().text();
    EXPECT_EQ(*ids, "1=111/900 2=222/900 ");
}

// The headers match what item() lists for UID 2: the subject, <m2@test> and the time of
// date_of(2). The lines end in CRLF as on the wire, and the size announced before the text counts
// those bytes too.
const std::string kBody =
    "From: Ann <ann@test.local>\r\nTo: me@test.local\r\nSubject: subject 2\r\nMessage-ID: <m2@test>\r\n"
    "Date: Tue, 14 Nov 2023 10:00:02 +0000\r\n\r\nThe whole body.\r\n";

TEST(FetchEmails, MissingBodiesArePrefetchedAfterTheAnswer) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.accept_many();
    sign_in(s, 2);
    s.on(fetch_of(1, 2, kPreviewFetch), items(1, 2));
    s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
    s.on("LOGOUT", {"$TAG OK"});
    // The second sign-in is for the download's own connection. The page has already logged out of
    // the first when its answer is given.
    sign_in(s, 2);
    // Sent raw because the body is an IMAP literal: {n} announces its exact length in bytes and
    // the text follows with line breaks of its own. The closing parenthesis comes right after the
    // last byte.
    s.on_raw("UID FETCH 2 (UID FLAGS BODY.PEEK[])", "* 2 FETCH (UID 2 FLAGS () BODY[] {" +
                                                        std::to_string(kBody.size()) + "}\r\n" + kBody +
                                                        ")\r\n$TAG OK fetched\r\n");
    s.on("LOGOUT", {"$TAG OK"});
    h.account(s.port());
    // UID 1 has its body already, so the script expects a download of UID 2 alone.
    EmailDetail one;
    one.uid = 1;
    one.folder = "INBOX";
    one.message_id = "<m1@test>";
    one.subject = "subject 1";
    one.body_text = "cached already";
    ASSERT_TRUE(storage::db_upsert_cached_email(*h.db, "acc", "INBOX", one).ok());

    auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", 0));
    ASSERT_TRUE(r.ok()) << r.error().text();
    // Queries the database anew on each call, as the body is written some turns after the answer
    // and nothing else signals it.
    auto has_body = [&] {
        auto c = storage::db_get_cached_email(*h.db, "acc", "INBOX", 2);
        return c.ok() && c->has_value();
    };
    EXPECT_TRUE(h.loop.turn_until(has_body));
    auto stored = storage::db_get_cached_email(*h.db, "acc", "INBOX", 2);
    ASSERT_TRUE(stored.ok() && *stored);
    EXPECT_NE((*stored)->body_text.value_or("").find("The whole body."), std::string::npos);
    // The body can be in the cache before the connection has been closed, so the LOGOUT is waited
    // for separately.
    EXPECT_TRUE(h.loop.turn_until([&] { return s.steps_left() == 0; })) << s.received_text();

    // Every body cached now: the next page starts no prefetch connection.
    Server again(h.loop.executor(), Server::Mode::Tls);
    again.accept_many();
    sign_in(again, 2);
    again.on(fetch_of(1, 2, kPreviewFetch), items(1, 2));
    again.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
    again.on("LOGOUT", {"$TAG OK"});
    h.account(again.port());
    auto next = h.run(fetch_emails_body(h.env, "acc", "INBOX", 0));
    ASSERT_TRUE(next.ok()) << next.error().text();
    // The absence of a connection can only be seen by giving one time to start: without these
    // turns the count would be 1 even if a prefetch were about to connect.
    for (int i = 0; i < 50; ++i) h.loop.turn();
    EXPECT_EQ(again.connections(), 1u);
}

// Two writers of one folder: the offline download (here the test) between a
// server answer and its write, and a page fetch that would see the message
// expunged meanwhile. The page neither asks the server nor writes until the
// other writer is done, so the stale row it stored does not outlive the page.
TEST(FetchEmails, APageWaitsForTheFoldersOtherWriterAndItsAnswerWins) {
    MailHarness h;
    // Gives the environment a set of locks that the test can hold itself. Both writers must go
    // through this same object for one to keep the other waiting.
    h.env.folder_writes = std::make_shared<mail::FolderWriteLocks>();
    Server s(h.loop.executor(), Server::Mode::Tls);
    sign_in(s, 1);
    s.on(fetch_of(1, 1, kPreviewFetch), items(1, 1));
    s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
    s.on("LOGOUT", {"$TAG OK"});
    h.account(s.port());
    h.cache("INBOX", 1);

    // The test stands in for the other writer and holds the inbox's lock until the unlock below.
    auto other = h.run(h.env.folder_writes->lock("acc", "INBOX"));
    // Another folder's writer is not held up by it.
    auto archive = h.run(h.env.folder_writes->lock("acc", "Archive"));
    EXPECT_TRUE(archive.owns_lock());
    archive.unlock();

    // Stays empty while the fetch is running. It is started rather than run, because run would
    // wait for an end that cannot come before the lock is released.
    std::optional<Result<std::vector<EmailSummary>>> page;
    h.loop.start(fetch_emails_body(h.env, "acc", "INBOX", 0), page);
    EXPECT_FALSE(h.loop.turn_until([&] { return page.has_value(); }, 300));
    EXPECT_EQ(s.connections(), 0u) << "the server is asked only once the folder is free";
    // Written while the lock is still held. The server's answer lists UID 1 only, and 2 lies above
    // that lowest UID, so the page must remove the row. Had the page done its check before this
    // write, the row would have stayed.
    h.cache("INBOX", 2);  // the other writer's answer, from before the expunge
    other.unlock();

    ASSERT_TRUE(h.loop.turn_until([&] { return page.has_value(); }));
    ASSERT_TRUE(page->ok()) << page->error().text();
    EXPECT_EQ(uids(**page), std::vector<std::uint32_t>{1});
    EXPECT_TRUE(h.cached("INBOX", 1));
    EXPECT_FALSE(h.cached("INBOX", 2)) << "an expunged message does not come back";
}

// A body prefetched for a row that a later page found expunged is dropped,
// not stored as a new row.
TEST(FetchEmails, APrefetchedBodyDoesNotBringBackARemovedRow) {
    MailHarness h;
    h.env.folder_writes = std::make_shared<mail::FolderWriteLocks>();
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.accept_many();
    sign_in(s, 1);
    s.on(fetch_of(1, 1, kPreviewFetch), items(1, 1));
    s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
    s.on("LOGOUT", {"$TAG OK"});
    sign_in(s, 1);
    s.on_raw("UID FETCH 1 (UID FLAGS BODY.PEEK[])", "* 1 FETCH (UID 1 FLAGS () BODY[] {" +
                                                        std::to_string(kBody.size()) + "}\r\n" + kBody +
                                                        ")\r\n$TAG OK fetched\r\n");
    s.on("LOGOUT", {"$TAG OK"});
    h.account(s.port());

    auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", 0));
    ASSERT_TRUE(r.ok()) << r.error().text();
    // Takes the place of a later page that found the message expunged: the row goes after the
    // answer and before the waiting below lets the download run to its end.
    ASSERT_TRUE(storage::db_delete_cached_email(*h.db, "acc", "INBOX", 1).ok());
    // Waits until the whole script is played, so the body has really been sent; otherwise a
    // missing row would prove nothing. The turns that follow leave time for a write that must not
    // come.
    ASSERT_TRUE(h.loop.turn_until([&] { return s.steps_left() == 0; })) << s.received_text();
    for (int i = 0; i < 50; ++i) h.loop.turn();
    EXPECT_FALSE(h.cached("INBOX", 1));
}

// Fills the database file up to a limit of its size, so that every write
// that needs one more page fails as on a full disk.
void fill_the_disk(MailHarness& h) {
    // Created before the pages are counted, since the table needs a page of its own and could not
    // be added once the limit is set.
    h.sql("CREATE TABLE filler(x BLOB)");
    auto pages = h.db->with_connection([](storage::Connection& c) {
        return c.query_opt("PRAGMA page_count", {}, [](const storage::Row& r) { return r.int64(0); });
    });
    // On failure this leaves the helper only; the test that called it goes on.
    ASSERT_TRUE(pages.ok() && *pages);
    // With the limit at the present size the file cannot grow, and only the room inside its
    // existing pages is left.
    h.sql("PRAGMA max_page_count = " + std::to_string(**pages));
    // Each size is inserted until it no longer fits, then a smaller one fills what remains: a gap
    // too small for 4000 bytes may still take 400 or 40. The inner loop's bound ends it even if no
    // insert ever fails.
    for (int size : {4000, 400, 40}) {
        for (int i = 0; i < 100000; ++i) {
            auto put = h.db->with_connection([&](storage::Connection& c) {
                return c.execute_batch("INSERT INTO filler VALUES (randomblob(" + std::to_string(size) + "))");
            });
            if (!put.ok()) break;
        }
    }
}

// A page the cache could not keep is the store's error, not a page that
// looks fine and is gone at the next start; a row the store refuses on its
// own leaves the others answered and kept.
TEST(FetchEmails, APageTheStoreCannotKeepIsAnsweredAsItsError) {
    // `kept` without a value means that the rows are not checked, which differs from an empty
    // list, where none of them may be in the cache.
    struct Case {
        std::string what;
        std::function<void(MailHarness&)> store;
        std::string error;  // empty: answered
        std::optional<std::vector<std::uint32_t>> kept;  // none: as much as fitted
    };
    const std::vector<Case> cases = {
        {"disk full", fill_the_disk, "database: database or disk is full", std::nullopt},
        {"one row refused",
         [](MailHarness& h) {
             // ABORT undoes the one statement that inserts UID 2 and leaves the rows stored around
             // it, unlike the full disk, where the store as a whole can take no more.
             h.sql("CREATE TRIGGER refuse_two BEFORE INSERT ON emails_cache WHEN NEW.uid = 2 "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
         },
         "", std::vector<std::uint32_t>{1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        sign_in(s, 3);
        // Subjects too long for the room left in the file's pages.
        const std::string subject(3000, 's');
        s.on(fetch_of(1, 3, kPreviewFetch), {item(1, 1, "", date_of(1), subject), item(2, 2, "", date_of(2), subject),
                                             item(3, 3, "", date_of(3), subject), "$TAG OK fetched"});
        s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
        s.on("LOGOUT", {"* BYE", "$TAG OK"});
        h.account(s.port());
        // Called after the account is saved and just before the page, so the limit or the trigger
        // meets the page's writes and not the test's own setup.
        c.store(h);

        auto r = h.run(fetch_emails_body(h.env, "acc", "INBOX", 0));
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << r.error().text();
            // UID 2 is answered although its row was refused; the check of the rows below expects
            // just 1 and 3 in the cache.
            EXPECT_EQ(uids(*r), (std::vector<std::uint32_t>{3, 2, 1}));
        } else {
            ASSERT_FALSE(r.ok()) << r->size() << " summaries answered as if stored";
            EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
            EXPECT_EQ(r.error().text(), c.error);
        }
        for (std::uint32_t uid : {1u, 2u, 3u}) {
            if (!c.kept) break;
            const bool kept = std::find(c.kept->begin(), c.kept->end(), uid) != c.kept->end();
            EXPECT_EQ(h.cached("INBOX", uid), kept) << uid;
        }
    }
}

// The server given to the account speaks IMAP and has no script, so whatever is answered comes
// from the cached rows. Of the 60 inbox rows page 0 takes 60..11, page 1 takes 10..1 and page 2 is
// empty; UID 100 shows up only under its own folder.
TEST(FetchEmails, Pop3PagesComeFromTheLocalStore) {
    struct Case {
        std::string folder;
        std::uint32_t page;
        std::vector<std::uint32_t> answered;
    };
    const std::vector<Case> cases = {
        {"INBOX", 0, {}},  // filled below: the 50 newest
        {"INBOX", 1, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"INBOX", 2, {}},
        {"Envoyés", 0, {100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + " page " + std::to_string(c.page));
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        h.account(s.port(), IncomingProtocol::Pop3);
        for (std::uint32_t uid = 1; uid <= 60; ++uid) h.cache("INBOX", uid);
        h.cache("Envoyés", 100);
        auto r = h.run(fetch_emails_body(h.env, "acc", c.folder, c.page));
        ASSERT_TRUE(r.ok()) << r.error().text();
        // The list in the first case stays empty and is not compared; the size and both ends stand
        // for the 50 UIDs instead.
        if (c.folder == "INBOX" && c.page == 0) {
            ASSERT_EQ(r->size(), 50u);
            EXPECT_EQ(r->front().uid, 60u);
            EXPECT_EQ(r->back().uid, 11u);
        } else {
            EXPECT_EQ(uids(*r), c.answered);
        }
        // Only the inbox's first page runs the download; this server speaks
        // no POP3, so it fails, and the page still comes from the store.
        EXPECT_EQ(s.connections(), c.folder == "INBOX" && c.page == 0 ? 1u : 0u);
    }
}

TEST(FetchEmails, RefusedBeforeAnyConnection) {
    struct Case {
        std::string name, account, folder, error;
    };
    // A line break in a folder name would end the IMAP command and begin another, so the name is
    // refused as a whole. The NUL case passes its length, 7, because a string built from the bare
    // literal would stop at the NUL and be plain "INBOX".
    const std::vector<Case> cases = {
        {"line break in the folder", "acc", "INBOX\r\nA1 DELETE Trash", "folder: line break or NUL"},
        {"NUL in the folder", "acc", std::string("INBOX\0x", 7), "folder: line break or NUL"},
        {"unknown account", "nobody", "INBOX", "nobody"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        h.account(s.port());
        auto r = h.run(fetch_emails_body(h.env, c.account, c.folder, 0));
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
        // The count shows that the refusal comes from the arguments alone, before the server is
        // reached.
        EXPECT_EQ(s.connections(), 0u);
    }
}

// The check answers false and keeps the rows in two situations: when no value is known yet, and
// when the same value comes again. Deleting the account must take the stored value with it, or an
// account added later under the same id would be compared with a folder it never saw.
TEST(FolderValidity, GoesWithTheAccountAndAFirstSightKeepsTheCache) {
    MailHarness h;
    // No server listens for this account; the test calls the storage functions directly and opens
    // no connection.
    h.account(1);
    h.cache("INBOX", 1);
    auto first = storage::db_check_folder_uidvalidity(*h.db, "acc", "INBOX", 5);
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(*first);
    EXPECT_TRUE(h.cached("INBOX", 1));
    auto same = storage::db_check_folder_uidvalidity(*h.db, "acc", "INBOX", 5);
    ASSERT_TRUE(same.ok());
    EXPECT_FALSE(*same);
    EXPECT_TRUE(h.cached("INBOX", 1));
    ASSERT_TRUE(storage::db_delete_account(*h.db, "acc").ok());
    auto gone = storage::db_get_folder_uidvalidity(*h.db, "acc", "INBOX");
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(*gone);
}

}  // namespace
}  // namespace velta::commands

// The scan behind honest unread badges: which header blocks are automatic
// mail, what of the stored record survives a run, and the scan's limits:
// a step cut off by its limit ends its connection, so the next step runs on
// a fresh one and never reads a late answer.
#include <gtest/gtest.h>

#include "commands/email/mail_harness.h"
#include "mail/watch/hidden_unseen.h"
#include "support/log_capture.h"

namespace velta::mail {
namespace {

using commands::testing::MailHarness;
using commands::testing::Server;
using commands::testing::session_script;

TEST(UncachedHeaders, HiddenAndIds) {
    struct Case {
        const char* name;
        std::string block;
        Uncached expected;
    } cases[] = {
        {"read receipt", "Content-Type: multipart/report; report-type=disposition-notification; boundary=x\r\n",
         {7, true, std::nullopt, std::nullopt, {}}},
        {"automatic headers", "Auto-Submitted: auto-replied\r\nMessage-ID: <a@x>\r\n", {7, true, "a@x", std::nullopt, {}}},
        {"precedence", "Precedence: auto_reply\r\n", {7, true, std::nullopt, std::nullopt, {}}},
        {"automatic subject only", "Subject: Out of office: back Monday\r\n", {7, true, std::nullopt, std::nullopt, {}}},
        {"encoded automatic subject", "Subject: =?UTF-8?Q?R=C3=A9ponse_automatique?= : absent\r\n",
         {7, true, std::nullopt, std::nullopt, {}}},
        {"bulk mail is not a reply", "Precedence: bulk\r\nAuto-Submitted: no\r\nSubject: News\r\n",
         {7, false, std::nullopt, std::nullopt, {}}},
        {"references only", "Subject: Re: plan\r\nReferences: <r1@x>\r\n <r2@x>\r\n",
         {7, false, std::nullopt, std::nullopt, {"r1@x", "r2@x"}}},
        {"reply ids", "In-Reply-To: <p@x> <q@x>\r\nMessage-ID: <m@x>\r\n", {7, false, "m@x", "p@x", {}}},
        {"empty block", "", {7, false, std::nullopt, std::nullopt, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_uncached_headers(7, c.block), c.expected);
    }
}

TEST(UncachedRecord, Merge) {
    const Uncached a{1, true, {}, {}, {}}, b{2, false, {}, {}, {}}, c{3, true, {}, {}, {}};
    const storage::UncachedUnseen stored{{"Kept", {a}}, {"Gone", {b}}, {"Fresh", {b}}};
    struct Case {
        const char* name;
        storage::UncachedUnseen fresh;
        std::vector<std::string> candidates;
        storage::UncachedUnseen expected;
    } cases[] = {
        {"fresh replaces, unsearched candidate keeps, others dropped",
         {{"Fresh", {c}}},
         {"Fresh", "Kept", "New"},
         {{"Fresh", {c}}, {"Kept", {a}}}},
        {"searched empty", {{"Kept", {}}}, {"Kept"}, {{"Kept", {}}}},
        {"no candidates", {}, {}, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(merge_uncached_unseen(stored, k.fresh, k.candidates), k.expected);
    }
}

CachedLookup cached_none() {
    return [](std::string, std::vector<std::uint32_t>) -> Task<std::set<std::uint32_t>> { co_return std::set<std::uint32_t>{}; };
}

const std::string kItems =
    "(UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT MESSAGE-ID IN-REPLY-TO REFERENCES CONTENT-TYPE AUTO-SUBMITTED "
    "X-AUTOREPLY X-AUTORESPOND PRECEDENCE)])";

std::vector<std::string> one_header(std::uint32_t uid, const std::string& header) {
    const std::string block = header + "\r\n\r\n";
    return {"* 1 FETCH (UID " + std::to_string(uid) + " BODY[HEADER.FIELDS (SUBJECT)] {" + std::to_string(block.size()) +
                "}",
            header, "", ")", "$TAG OK"};
}

// A session whose last step falls silent: it never reaches its LOGOUT.
void cut_short(Server& s, const std::vector<Server::Step>& body) {
    s.on("LOGIN", {"$TAG OK logged in"});
    for (const auto& step : body) s.on(step.expect, step.reply, step.after);
}

struct Scan {
    MailHarness h;
    Server s{h.loop.executor(), Server::Mode::Tls};
    Account account;
    LoginSecret secret = LoginSecret::password("secret");  // outlives the scan, which holds a reference
    std::optional<Result<HiddenUnseenReport>> slot;

    Scan() {
        s.accept_many();
        account = h.account(s.port());
    }
    void start(FolderUids hidden, std::vector<std::string> candidates, CachedLookup lookup = cached_none()) {
        h.loop.start(hidden_unseen_scan(h.env.tls, account, secret, std::move(hidden),
                                        std::move(candidates), std::move(lookup)),
                     slot);
    }
    // Turns until the server has received a line beginning with `prefix`.
    bool reach(const std::string& prefix) {
        return h.loop.turn_until([&] {
            for (const auto& l : s.received())
                if (l.find(' ') != std::string::npos && l.substr(l.find(' ') + 1).rfind(prefix, 0) == 0) return true;
            return false;
        });
    }
    HiddenUnseenReport finish() {
        h.loop.turn_until([&] { return slot.has_value(); });
        EXPECT_TRUE(slot) << s.received_text();
        if (!slot) return {};
        EXPECT_TRUE(slot->ok()) << slot->error().text();
        return slot->ok() ? std::move(**slot) : HiddenUnseenReport{};
    }
};

TEST(HiddenUnseenScan, CheckPastItsLimitKeepsWhatWasFoundAndReconnects) {
    auto& logs = test::LogCapture::get();
    const auto mark = logs.mark();
    Scan t;
    // The first connection ends silent, without a LOGOUT.
    cut_short(t.s, {{"EXAMINE \"A\"", {"$TAG OK [READ-ONLY]"}},
                    {"UID SEARCH UNSEEN UID 1", {"* SEARCH 1", "$TAG OK"}},
                    {"EXAMINE \"B\"", {"$TAG OK [READ-ONLY]"}},
                    {"UID SEARCH UNSEEN UID 2", {"* SEARCH", "$TAG OK"}},
                    {"EXAMINE \"C\"", {"$TAG OK [READ-ONLY]"}},
                    {"UID SEARCH UNSEEN UID 3", {}, Server::After::Silence}});
    // The uncached search runs on a connection of its own.
    t.s.on("LOGIN", {"$TAG OK"})
        .on("EXAMINE \"Z\"", {"$TAG OK [READ-ONLY]"})
        .on("UID SEARCH UNSEEN", {"* SEARCH 5", "$TAG OK"})
        .on("UID FETCH 5 " + kItems, one_header(5, "Auto-Submitted: auto-replied"))
        .on("LOGOUT", {"$TAG OK"});
    t.start({{"A", {1}}, {"B", {2}}, {"C", {3}}, {"D", {4}}, {"E", {5}}}, {"Z"});
    ASSERT_TRUE(t.reach("UID SEARCH UNSEEN UID 3"));
    t.h.clock.advance(kHiddenCheckLimit);
    auto report = t.finish();
    EXPECT_EQ(report.still_unseen, (FolderUidSets{{"A", {1}}, {"B", {}}}));
    ASSERT_EQ(report.uncached.size(), 1u) << logs.since(mark) << t.s.received_text();
    EXPECT_EQ(report.uncached.at("Z"), (std::vector<Uncached>{{5, true, {}, {}, {}}})) << logs.since(mark);
    EXPECT_EQ(t.s.connections(), 2u);
    EXPECT_EQ(t.s.steps_left(), 0u) << t.s.received_text();
    EXPECT_NE(logs.since(mark).find("non-lus masqués : délai dépassé, 2 dossier(s) vérifié(s)"), std::string::npos);
    // The search cut off is not reported as a failure of its own.
    EXPECT_EQ(logs.since(mark).find("non-lus masqués de C non vérifiés"), std::string::npos) << logs.since(mark);
}

TEST(HiddenUnseenScan, FolderSearchPastItsLimit) {
    struct Case {
        const char* name;
        Duration advance;
        bool second_folder_searched;
        std::string warning;
    } cases[] = {
        {"next folder on a fresh connection", kUncachedFolderLimit, true, "non-lus hors cache de A : délai dépassé"},
        {"budget spent before the next folder", kUncachedSearchBudget, false,
         "non-lus hors cache : temps imparti écoulé avant B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& logs = test::LogCapture::get();
        const auto mark = logs.mark();
        Scan t;
        cut_short(t.s, {{"EXAMINE \"A\"", {"$TAG OK [READ-ONLY]"}}, {"UID SEARCH UNSEEN", {}, Server::After::Silence}});
        if (c.second_folder_searched)
            session_script(t.s, "", {{"EXAMINE \"B\"", {"$TAG OK [READ-ONLY]"}}, {"UID SEARCH UNSEEN", {"* SEARCH", "$TAG OK"}}});
        t.start({}, {"A", "B"});
        ASSERT_TRUE(t.reach("UID SEARCH UNSEEN"));
        t.h.clock.advance(c.advance);
        auto report = t.finish();
        EXPECT_FALSE(report.uncached.contains("A"));
        EXPECT_EQ(report.uncached.contains("B"), c.second_folder_searched);
        EXPECT_EQ(t.s.connections(), c.second_folder_searched ? 2u : 1u);
        EXPECT_NE(logs.since(mark).find(c.warning), std::string::npos) << logs.since(mark);
    }
}

TEST(HiddenUnseenScan, NothingToDoOrNoConnection) {
    {
        SCOPED_TRACE("nothing hidden, no candidate");
        Scan t;
        t.start({{"A", {}}}, {});
        auto report = t.finish();
        EXPECT_TRUE(report.still_unseen.empty() && report.uncached.empty());
        EXPECT_EQ(t.s.connections(), 0u);
    }
    {
        SCOPED_TRACE("server silent past the connection limit");
        Scan t;
        t.s.silent();
        t.start({{"A", {1}}}, {"A"});
        ASSERT_TRUE(t.h.loop.turn_until([&] { return t.s.connected() && t.h.clock.pending_waits() > 0; }));
        t.h.clock.advance(kHiddenConnectLimit);
        t.h.loop.turn_until([&] { return t.slot.has_value(); });
        ASSERT_TRUE(t.slot);
        ASSERT_FALSE(t.slot->ok());
        EXPECT_EQ(t.slot->error().text(), "délai dépassé");
    }
}

TEST(HiddenUnseenScan, MessagesTheServerNamesUnaskedAreNeitherCountedNorRead) {
    Scan t;
    std::vector<std::string> headers = one_header(5, "Auto-Submitted: auto-replied");
    headers.pop_back();  // the tagged end, after an answer about a UID never asked for
    for (const auto& line : one_header(500000, "Auto-Submitted: auto-replied")) headers.push_back(line);
    session_script(t.s, "",
                   {{"EXAMINE \"A\"", {"$TAG OK [READ-ONLY]"}},
                    {"UID SEARCH UNSEEN UID 1,2", {"* SEARCH 1 500000 500001", "$TAG OK"}},
                    {"EXAMINE \"Z\"", {"$TAG OK [READ-ONLY]"}},
                    {"UID SEARCH UNSEEN", {"* SEARCH 5", "$TAG OK"}},
                    {"UID FETCH 5 " + kItems, headers}});
    t.start({{"A", {1, 2}}}, {"Z"});
    auto report = t.finish();
    EXPECT_EQ(report.still_unseen, (FolderUidSets{{"A", {1}}}));
    EXPECT_EQ(report.uncached, (storage::UncachedUnseen{{"Z", {{5, true, {}, {}, {}}}}}));
    EXPECT_EQ(t.s.steps_left(), 0u) << t.s.received_text();
}

TEST(HiddenUnseenScan, RefusalsSkipOnlyTheirFolder) {
    auto& logs = test::LogCapture::get();
    const auto mark = logs.mark();
    Scan t;
    session_script(t.s, "",
                   {{"EXAMINE \"A\"", {"$TAG NO gone"}},
                    {"EXAMINE \"B\"", {"$TAG OK [READ-ONLY]"}},
                    {"UID SEARCH UNSEEN UID 2", {"$TAG NO too busy"}},
                    {"EXAMINE \"C\"", {"$TAG OK [READ-ONLY]"}},
                    {"UID SEARCH UNSEEN UID 3", {"* SEARCH 3", "$TAG OK"}},
                    {"EXAMINE \"X\"", {"$TAG NO no such folder"}},
                    {"EXAMINE \"Y\"", {"$TAG OK [READ-ONLY]"}},
                    {"UID SEARCH UNSEEN", {"* SEARCH", "$TAG OK"}}});
    t.start({{"A", {1}}, {"B", {2}}, {"C", {3}}}, {"X", "Y"});
    auto report = t.finish();
    EXPECT_EQ(report.still_unseen, (FolderUidSets{{"C", {3}}}));
    EXPECT_EQ(report.uncached, (storage::UncachedUnseen{{"Y", {}}}));
    EXPECT_EQ(t.s.connections(), 1u);
    const std::string logged = logs.since(mark);
    EXPECT_NE(logged.find("non-lus masqués de B non vérifiés : IMAP: no response: too busy"), std::string::npos) << logged;
    EXPECT_NE(logged.find("non-lus hors cache de X non relevés"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("non-lus masqués de A"), std::string::npos) << logged;  // EXAMINE refused: no line
    EXPECT_EQ(t.s.steps_left(), 0u) << t.s.received_text();
}

TEST(HiddenUnseenScan, ChunksAndTheThreeHundredHighest) {
    auto join = [](std::uint32_t from, std::uint32_t to) {
        std::string out;
        for (std::uint32_t u = from; u <= to; ++u) out += (out.empty() ? "" : ",") + std::to_string(u);
        return out;
    };
    Scan t;
    std::vector<std::uint32_t> hidden;
    for (std::uint32_t uid = 301; uid >= 1; --uid) hidden.push_back(uid);  // given in descending order
    std::string found = "* SEARCH";
    for (std::uint32_t uid = 1; uid <= 1000; ++uid) found += " " + std::to_string(uid);
    // 990..999 are cached: the 300 highest uncached are 1000 and 691..989.
    CachedLookup lookup = [](std::string, std::vector<std::uint32_t> uids) -> Task<std::set<std::uint32_t>> {
        std::set<std::uint32_t> out;
        for (auto u : uids)
            if (u >= 990 && u < 1000) out.insert(u);
        co_return out;
    };
    session_script(t.s, "",
                   {{"EXAMINE \"A\"", {"$TAG OK [READ-ONLY]"}},
                    // The first 300 given, sent ascending, then the rest.
                    {"UID SEARCH UNSEEN UID " + join(2, 301), {"* SEARCH 2 301", "$TAG OK"}},
                    {"UID SEARCH UNSEEN UID 1", {"* SEARCH 1", "$TAG OK"}},
                    {"EXAMINE \"A\"", {"$TAG OK [READ-ONLY]"}},
                    {"UID SEARCH UNSEEN", {found, "$TAG OK"}},
                    {"UID FETCH " + join(691, 989) + ",1000 " + kItems, one_header(1000, "Subject: hello")}});
    t.start({{"A", hidden}}, {"A"}, lookup);
    auto report = t.finish();
    EXPECT_EQ(t.s.steps_left(), 0u) << t.s.unexpected().size();
    EXPECT_EQ(report.still_unseen, (FolderUidSets{{"A", {1, 2, 301}}}));
    ASSERT_TRUE(report.uncached.contains("A"));
    EXPECT_EQ(report.uncached.at("A"), (std::vector<Uncached>{{1000, false, {}, {}, {}}}));
}

}  // namespace
}  // namespace velta::mail

// Search through the page's invoke on a seeded cache of two accounts: hits
// with their account, folder, UID, score and how they were found, the scope,
// limit and empty-query cases; vector hits once the indexer has drained its
// queue; a rebuild that answers its count while the old index keeps
// answering, and vectors that come back after it. Both accounts' watchers
// knock on a closed port, so the cache stays as seeded. One window serves
// the group.

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <tuple>

#include "storage/db.h"
#include "storage/db/accounts.h"
#include "storage/db/mail_cache_writes.h"
#include "support/corvane_window.h"
#include "support/page_actions.h"
#include "support/window_database.h"
#include "support/window_suite.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace search_window_e2e {
namespace {

auto* const kBus = corvane_test::window_bus();

struct Seeded {
    const char* account;
    const char* folder;
    std::uint32_t uid;
    const char* subject;
    const char* body;
};

// "coast" is a prefix of "Coastal": three mails in three places match it.
const Seeded kCoast[] = {
    {"ac", "INBOX", 1, "Trip to the coast", "Tide tables for the weekend."},
    {"ac", "Projects", 2, "Coast survey", "The survey results are in."},
    {"bc", "INBOX", 3, "Coastal walk", "Meet at the pier at nine."},
};
// Enough filler for several rebuild chunks and for every limit.
constexpr std::uint32_t kDigests = 1200;
constexpr std::uint32_t kFirstDigestUid = 1000;
constexpr std::int64_t kCached = kDigests + 3;

using Place = std::tuple<std::string, std::string, std::uint32_t>;

std::set<Place> coast_places() {
    std::set<Place> out;
    for (const auto& m : kCoast) out.insert({m.account, m.folder, m.uid});
    return out;
}

Place place_of(const json& hit) {
    return {hit.value("accountId", ""), hit.value("folder", ""), hit.value("uid", 0u)};
}

// The hits the full-text side found (alone or with the vector side).
std::set<Place> text_hits(const json& hits) {
    std::set<Place> out;
    for (const auto& h : hits)
        if (h["matchedBy"] != "vec") out.insert(place_of(h));
    return out;
}

struct SearchTag {};

class SearchWindowE2e : public corvane_test::WindowSuite<SearchTag> {
protected:
    static void SetUpTestSuite() {
        std::string seeded;
        auto seed = [&](const CorvaneWindow& w) {
            seeded = corvane_test::seed_window_database(w, [&](velta::storage::Db& db) {
                for (const char* id : {"ac", "bc"}) {
                    velta::Account a;
                    a.id = id;
                    a.email = std::string(id) + "@example.org";
                    a.imap_host = "localhost";
                    a.imap_port = 9;
                    a.smtp_host = "localhost";
                    a.smtp_port = 9;
                    a.created_at = 1765000000;
                    if (auto r = velta::storage::db_upsert_account(db, a); !r.ok()) seeded = r.error().text();
                }
                auto put = [&](const std::string& account, const std::string& folder, std::uint32_t uid,
                               const std::string& subject, const std::string& body) {
                    velta::EmailDetail d;
                    d.uid = uid;
                    d.folder = folder;
                    d.message_id = "<" + account + std::to_string(uid) + "@example.org>";
                    d.from = velta::EmailAddress{"Sender", "sender@example.org"};
                    d.subject = subject;
                    d.body_text = body;
                    d.date = 1765000000 + uid;
                    if (auto r = velta::storage::db_upsert_cached_email(db, account, folder, d); !r.ok())
                        seeded = r.error().text();
                };
                for (const auto& m : kCoast) put(m.account, m.folder, m.uid, m.subject, m.body);
                for (std::uint32_t i = 0; i < kDigests; ++i)
                    put("ac", "INBOX", kFirstDigestUid + i, "Weekly digest " + std::to_string(i),
                        "Nothing new this week, issue " + std::to_string(i) + ".");
            });
        };
        start_window("search_window_e2e", {}, seed);
        settle_seeded(seeded);
    }
    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window, std::chrono::seconds(120)); }
    static json search(json req) { return window->invoke("search_emails", {{"req", std::move(req)}}); }
    // The trip mail's own words and one that no mail holds: the full-text
    // side matches nothing, so only the vector side can find it. Polled
    // until the indexer has given it its vector.
    static json vector_only() {
        json near;
        steps().until([&] {
            near = search({{"query", "trip to the coast xyzzy"}, {"limit", 3}});
            return near["ok"] == true && !near["value"].empty() &&
                   place_of(near["value"][0]) == Place{"ac", "INBOX", 1};
        });
        return near;
    }
};

TEST_F(SearchWindowE2e, HitsCarryTheirPlaceScoreAndSide) {
    json hits = search({{"query", "coast"}});
    ASSERT_EQ(hits["ok"], true) << hits.dump() << window->log();
    EXPECT_EQ(text_hits(hits["value"]), coast_places()) << hits.dump();
    double previous = 1.0;
    for (const auto& h : hits["value"]) {
        ASSERT_TRUE(h["score"].is_number()) << h.dump();
        const double score = h["score"];
        EXPECT_GE(score, 0.0);
        EXPECT_LE(score, previous) << "best first: " << hits.dump();
        previous = score;
        EXPECT_TRUE(h["matchedBy"] == "fts" || h["matchedBy"] == "vec" || h["matchedBy"] == "both") << h.dump();
        // Vector-only hits weigh at most the vector side's share.
        if (h["matchedBy"] == "vec") {
            EXPECT_LE(score, 0.3 + 1e-6) << h.dump();
        }
        if (place_of(h) == Place{"ac", "INBOX", 1}) {
            EXPECT_EQ(h["subject"], "Trip to the coast");
            EXPECT_NE(h.value("messageId", "").find("ac1@example.org"), std::string::npos) << h.dump();
        }
    }

    // The scope keeps only the named account, then the named folder.
    json other = search({{"query", "coast"}, {"accountId", "bc"}});
    ASSERT_EQ(other["ok"], true) << other.dump();
    EXPECT_EQ(text_hits(other["value"]), (std::set<Place>{{"bc", "INBOX", 3}})) << other.dump();
    for (const auto& h : other["value"]) EXPECT_EQ(h["accountId"], "bc") << h.dump();
    json projects = search({{"query", "coast"}, {"accountId", "ac"}, {"folder", "Projects"}});
    ASSERT_EQ(projects["ok"], true) << projects.dump();
    ASSERT_EQ(projects["value"].size(), 1u) << projects.dump();
    EXPECT_EQ(place_of(projects["value"][0]), (Place{"ac", "Projects", 2}));
    EXPECT_NE(projects["value"][0]["matchedBy"], "vec");

    // Both words must be there, each as a prefix.
    json both_words = search({{"query", "coast tide"}});
    ASSERT_EQ(both_words["ok"], true) << both_words.dump();
    EXPECT_EQ(text_hits(both_words["value"]), (std::set<Place>{{"ac", "INBOX", 1}})) << both_words.dump();
}

TEST_F(SearchWindowE2e, LimitsAndEmptyQueries) {
    const struct {
        json limit;
        std::size_t hits;
    } limits[] = {{nullptr, 50}, {0, 1}, {3, 3}, {1000, 200}};
    for (const auto& c : limits) {
        json req = {{"query", "digest"}};
        if (!c.limit.is_null()) req["limit"] = c.limit;
        json hits = search(req);
        ASSERT_EQ(hits["ok"], true) << hits.dump();
        EXPECT_EQ(hits["value"].size(), c.hits) << "limit " << c.limit.dump();
    }

    const json empty[] = {
        {{"query", ""}},
        {{"query", "  \t "}},
        {{"query", " "}, {"accountId", "ac"}, {"folder", "INBOX"}, {"limit", 5}},
    };
    for (const auto& req : empty) EXPECT_EQ(search(req), (json{{"ok", true}, {"value", json::array()}})) << req.dump();

    json no_query = search({{"limit", 5}});
    EXPECT_EQ(no_query["ok"], false) << no_query.dump();
}

TEST_F(SearchWindowE2e, VectorHitsOnceTheQueueIsDrained) {
    json near = vector_only();
    ASSERT_EQ(near["ok"], true) << near.dump() << window->log();
    ASSERT_FALSE(near["value"].empty()) << near.dump();
    EXPECT_EQ(place_of(near["value"][0]), (Place{"ac", "INBOX", 1})) << near.dump();
    for (const auto& h : near["value"]) {
        EXPECT_EQ(h["matchedBy"], "vec") << h.dump();
        EXPECT_LE(h["score"].get<double>(), 0.3 + 1e-6) << h.dump();
    }

    // Mails holding the whole word are found by both sides once they have
    // vectors ("Coastal" shares only letters and may stay full-text alone).
    json hits = search({{"query", "coast"}});
    ASSERT_EQ(hits["ok"], true) << hits.dump();
    for (const auto& h : hits["value"]) {
        if (place_of(h) == Place{"ac", "INBOX", 1} || place_of(h) == Place{"ac", "Projects", 2}) {
            EXPECT_EQ(h["matchedBy"], "both") << h.dump();
        }
    }
}

// The rebuild runs while the page keeps searching; every answer has to come
// from a full index, the old one or the new one.
constexpr const char* kSearchWhileRebuilding = R"JS(
  const done = arguments[arguments.length - 1];
  const shell = window.__CORVANE_SHELL__;
  const answers = [];
  let rebuilt = null;
  const rebuild = shell.invoke('reindex_search', {}).then(
    v => { rebuilt = { ok: true, value: v }; }, e => { rebuilt = { ok: false, error: String(e) }; });
  (async () => {
    while (rebuilt === null) {
      try {
        const hits = await shell.invoke('search_emails', { req: { query: 'tide' } });
        answers.push({ hits: hits.filter(h => h.matchedBy !== 'vec')
                                                          .map(h => [h.accountId, h.folder, h.uid]) });
      } catch (e) {
        answers.push({ error: String(e) });
      }
    }
    await rebuild;
    done({ rebuilt, answers });
  })();
)JS";

TEST_F(SearchWindowE2e, RebuildAnswersItsCountWhileTheOldIndexAnswers) {
    json run_out = window->session().execute_async(kSearchWhileRebuilding);
    ASSERT_EQ(run_out["rebuilt"]["ok"], true) << run_out.dump() << window->log();
    EXPECT_EQ(run_out["rebuilt"]["value"], kCached) << run_out.dump();
    ASSERT_FALSE(run_out["answers"].empty()) << run_out.dump();
    for (const auto& a : run_out["answers"])
        EXPECT_EQ(a["hits"], json::array({json::array({"ac", "INBOX", 1})})) << a.dump();

    // After the swap the new index answers, and the vectors come back.
    json after = search({{"query", "tide"}});
    ASSERT_EQ(after["ok"], true) << after.dump();
    EXPECT_EQ(text_hits(after["value"]), (std::set<Place>{{"ac", "INBOX", 1}})) << after.dump();
    json near = vector_only();
    ASSERT_EQ(near["ok"], true) << near.dump();
    ASSERT_FALSE(near["value"].empty()) << near.dump();
    EXPECT_EQ(place_of(near["value"][0]), (Place{"ac", "INBOX", 1})) << near.dump();
    EXPECT_EQ(near["value"][0]["matchedBy"], "vec") << near.dump();
    std::cout << "[ info ] searches answered during the rebuild: " << run_out["answers"].size() << "\n";
}

}  // namespace
}  // namespace search_window_e2e

// A newsletter written in the composer's newsletter mode, in the real window:
// sent through the private Postfix to the three Dovecot mailboxes of a list
// held by the stand-in for the lists service, each copy with the list's
// headers and footer, its progress shown in the lists tab, paused and resumed
// there, a cancel that stays final, and a mailing cut off by closing the
// program that resumes at the next start and serves only the rest.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "lists/lists_client.h"
#include "storage/db.h"
#include "storage/db/settings.h"
#include "support/child_process.h"
#include "support/corvane_window.h"
#include "support/dovecot_fixture.h"
#include "support/fake_maker_services.h"
#include "support/page_actions.h"
#include "support/postfix_fixture.h"
#include "support/view_check.h"
#include "support/window_database.h"
#include "support/window_suite.h"
#include "support/patience.h"
#include "veltatransfer/directory/directory_config.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;
using velta::test::DovecotUser;

namespace newsletter_window_e2e {
namespace {

// Picks the mailing list the To field suggests for what was typed.
constexpr const char* kChooseListScript = R"(
  const o = [...document.querySelectorAll('[data-composer] [role=option]')].find((x) => x.innerText.includes(arguments[0]));
  if (!o) return false;
  o.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
  o.click();
  return true;)";

// The mailing rows of the open list: subject and its status line.
constexpr const char* kMailingsScript = R"(
  return [...document.querySelectorAll('[data-mailing]')].map((d) => d.innerText.replace(/\s+/g, ' ').trim());)";

// Clicks a button of the mailing whose text holds the subject.
constexpr const char* kMailingButtonScript = R"(
  const d = [...document.querySelectorAll('[data-mailing]')].find((x) => x.innerText.includes(arguments[0]));
  const b = d && [...d.querySelectorAll('button')].find((x) => x.innerText.trim() === arguments[1]);
  if (!b) return false;
  b.click();
  return true;)";

// Matches on the start of the caption, where kMailingButtonScript wants the whole of it, so a
// button that carries more text after a list's name is still found. Only the first match counts:
// if that one is disabled the script returns false and looks no further.
constexpr const char* kClickStartingScript = R"(
  const b = [...document.querySelectorAll('button')].find((x) => x.innerText.trim().startsWith(arguments[0]));
  if (!b || b.disabled) return false;
  b.click();
  return true;)";

// Carries no data. A tag of its own gives this suite a separate instantiation of WindowSuite, and
// so separate copies of the template's static members.
struct NewsletterTag {};

// All tests here share one program window, one account and the same four mailboxes, and nothing is
// emptied between them. Each mailing therefore has a subject of its own, by which both its copies
// and its row in the lists tab are found.
class NewsletterWindowE2e : public corvane_test::WindowSuite<NewsletterTag> {
protected:
    // Neither peer is owned here: postfix is the shared instance, dovecot is the mail store it
    // hands out, and the teardown deletes neither.
    static inline velta::test::PostfixPeer* postfix = nullptr;
    static inline velta::test::DovecotPeer* dovecot = nullptr;
    // club is both the account that sends and the list's sender address. The readers become the
    // list's subscribers in the order r1, r2, r3.
    static inline DovecotUser club, r1, r2, r3;
    static inline std::unique_ptr<velta::test::FakeMakerServices> services;
    static inline std::string account_id;
    // Holds the reason when the account could not be saved. It is kept as text so that SetUp can
    // fail every test with it.
    static inline std::string setup_failure;

    // The order matters: the mail users come first because the list model is built from their
    // names, then the fake services, whose URLs are seeded into the window's database, then the
    // window, and last the account, which is saved through the running program.
    static void SetUpTestSuite() {
        postfix = &velta::test::PostfixPeer::shared();
        dovecot = &postfix->mailstore();
        club = postfix->new_user("club");
        r1 = postfix->new_user("reader");
        r2 = postfix->new_user("reader");
        r3 = postfix->new_user("reader");
        auto model = velta::test::default_services_model();
        model.lists = velta::test::sample_lists(club.name);
        auto& list = model.lists[0];
        list.sender_address = club.name;
        list.subscribers.clear();
        // The counter is raised before use, so r1 gets sub-1, r2 sub-2 and r3 sub-3. The id also
        // ends the unsubscribe link, which makes that link different for each reader; the first
        // test relies on r2 having sub-2.
        int n = 0;
        for (const auto* r : {&r1, &r2, &r3}) {
            const std::string id = "sub-" + std::to_string(++n);
            list.subscribers.push_back({id, r->name, std::nullopt, "active", "https://lists.example/u/" + id, "form", {}});
        }
        // Takes what follows the last '@': with the sign at index 4, the domain starts at index 5.
        // Without one, npos + 1 wraps to 0 and the whole name is used.
        const std::string domain = club.name.substr(club.name.rfind('@') + 1);
        // A canned answer that is ok overall although its dkim entry is at warn. The tests expect
        // mailings to go out under it.
        model.domain_check.body = json{{"ok", true},
                                       {"domain", domain},
                                       {"checks", json::array({json{{"id", "spf"}, {"level", "ok"}, {"title", "SPF"}, {"detail", "found"}},
                                                               json{{"id", "dkim"}, {"level", "warn"}, {"title", "DKIM"}, {"detail", "no selector found"}}})}}
                                      .dump();
        // The model is moved from here, so the list reference taken above must not be used past
        // this line.
        services = std::make_unique<velta::test::FakeMakerServices>(false, std::move(model));
        std::string seeded;
        auto seed = [&](const CorvaneWindow& w) {
            corvane_test::seed_api_base_url(w, services->api_base_url());
            seeded = corvane_test::seed_window_database(w, [&](velta::storage::Db& db) {
                const std::pair<std::string, std::string> settings[] = {
                    {std::string(velta::lists::kListsBaseUrlSetting), services->api_base_url()},
                    {std::string(velta::veltatransfer::kDirectoryBaseUrlSetting), services->directory_base_url()},
                    {"directory_session_token", std::string(velta::test::kDefaultSessionToken)},
                };
                for (const auto& [k, v] : settings)
                    if (auto r = velta::storage::db_set_setting(db, k, v); !r.ok()) seeded = r.error().text();
            });
        };
        start_window("newsletter_window_e2e", {}, seed);
        settle_seeded(seeded);
        // Everything below calls through window. On this path setup_failure stays empty and
        // account_id is never filled.
        if (!window) return;
        // The id is sent empty and the one to use is read from the answer. The ports come from the
        // running mail servers rather than being fixed numbers.
        json account{{"id", ""}, {"email", club.name}, {"displayName", "Le club"}, {"imapHost", "localhost"},
                     {"imapPort", dovecot->imaps_port()}, {"imapSecurity", "ssl"}, {"smtpHost", "localhost"},
                     {"smtpPort", postfix->submission_port()}, {"smtpSecurity", "starttls"}, {"color", nullptr},
                     {"createdAt", 0}, {"allowInvalidCerts", true}, {"protocol", "imap"}};
        json saved = window->invoke("save_account", {{"req", {{"account", account}, {"password", club.password}}}});
        if (saved["ok"] != true) {
            setup_failure = "save_account: " + saved.dump();
            return;
        }
        account_id = saved["value"]["id"];
        // The account was saved by a direct call and not through the page, so the page is started
        // afresh before a test works with it.
        restart_page();
    }
    // The services go last, so they can still answer while the base class takes its part down.
    static void TearDownTestSuite() {
        corvane_test::WindowSuite<NewsletterTag>::TearDownTestSuite();
        services.reset();
    }
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
    // account_id after a refused save.
    void SetUp() override {
        corvane_test::WindowSuite<NewsletterTag>::SetUp();
        ASSERT_TRUE(setup_failure.empty()) << setup_failure;
    }
    // Builds a new PageSteps on each call. Being static, it can be used inside the captureless
    // lambdas that the tests poll with.
    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window); }
    // The subject goes into the search unquoted, so it must be a single word, hence the hyphens.
    // No subject used here is contained in another, which keeps the counts apart.
    static std::size_t copies(const DovecotUser& user, const std::string& subject) {
        return dovecot->search_uids(user, "INBOX", "subject " + subject).size();
    }
    // Wants exactly n in every mailbox at the same poll: 1, 1, 1 passes for n = 1, while 2, 1, 0
    // does not, though it also adds up to 3. It returns at the first match, so a duplicate
    // arriving later needs a further check.
    static bool each_has(const std::string& subject, std::size_t n) {
        return corvane_test::wait_until(
            [&] { return copies(r1, subject) == n && copies(r2, subject) == n && copies(r3, subject) == n; },
            std::chrono::seconds(40));
    }
    // Good for seeing whether anything more went out, but it says nothing of who got it; each_has
    // covers that.
    static std::size_t total_copies(const std::string& subject) {
        return copies(r1, subject) + copies(r2, subject) + copies(r3, subject);
    }
    // Works from whichever view the previous test left. The first click has a short wait and its
    // result is dropped, since that button is there only when a list is already open. Settings is
    // clicked only if the lists entry is not in sight.
    static bool open_mailings() {
        auto s = steps();
        (void)corvane_test::PageSteps(*window, std::chrono::seconds(2)).click("Back to lists");
        if (!s.shown("Mailing lists") && !s.click("Settings")) return false;
        return s.click("Mailing lists") && s.act(kClickStartingScript, json::array({"Annonces du club"}));
    }
    // Returns the full text of the first row that holds the subject, or an empty string, so a poll
    // for a status simply goes on until the row appears. Callers look for lower-case status words:
    // the search is case-sensitive, so "paused" is not found in the subject "News-Paused".
    static std::string mailing(const std::string& subject) {
        json rows = steps().run(kMailingsScript);
        if (rows.is_array())
            for (const auto& r : rows)
                if (r.get<std::string>().find(subject) != std::string::npos) return r;
        return {};
    }
    // Starts a mailing by a direct call, without the composer. The caller has to check "ok" in the
    // answer.
    static json start(const std::string& subject) {
        return window->invoke("newsletter_start", {{"accountId", account_id},
                                                   {"listId", "list-annonces"},
                                                   {"subject", subject},
                                                   {"bodyText", "Hello from the club."}});
    }
};

TEST_F(NewsletterWindowE2e, TheComposersNewsletterReachesEachSubscriberWithTheListHeadersAndShowsInTheListsTab) {
    auto s = steps();
    // The crash-report question has a "Send" button of its own: answer it first.
    (void)corvane_test::PageSteps(*window, std::chrono::seconds(3)).click("No thanks");
    ASSERT_TRUE(s.click("Compose"));
    ASSERT_TRUE(s.type("[data-composer] input[aria-label=\"To\"]", "Annonces"));
    ASSERT_TRUE(s.act(kChooseListScript, json::array({"Annonces du club"}))) << window->log();
    // The chip shows that the suggestion was taken as a list, so the test waits for it before
    // filling in the rest.
    ASSERT_TRUE(s.until([] { return steps().run("return !!document.querySelector('[data-chip=list]');") == true; }));
    ASSERT_TRUE(s.type("[data-composer] input[aria-label=\"Subject\"]", "News-December"))
        << s.run("return [...document.querySelectorAll('[data-composer] input, [data-composer] textarea')].map((e) => e.outerHTML).join('\\n');").dump();
    ASSERT_TRUE(s.type("[data-composer] textarea[aria-label=\"Message\"]", "The club meets on Friday.\n"))
        << s.run("return document.querySelector('[data-composer]')?.innerHTML ?? 'no composer';").dump();
    corvane_test::check_view(*window, "newsletter-composer",
                             {{{"list chip", "[data-chip=list]"}, {"subject", "[data-composer] input[aria-label=\"Subject\"]"}},
                              {{"list chip", "[data-chip=list]"}}});
    ASSERT_TRUE(s.click("Send"));
    ASSERT_TRUE(s.shown("Started sending \u201cNews-December\u201d to 3 subscribers of \u201cAnnonces du club\u201d."))
        << window->log();
    ASSERT_TRUE(each_has("News-December", 1)) << postfix->maillog();

    // The second reader is checked because its link must end in sub-2; a link shared by all
    // copies, or that of the first subscriber, would not pass.
    const auto uids = dovecot->search_uids(r2, "INBOX", "subject News-December");
    ASSERT_EQ(uids.size(), 1u);
    std::string raw = postfix->fetch_raw(r2, uids[0]);
    std::erase(raw, '\r');
    EXPECT_NE(raw.find("List-Id: Annonces <annonces.lists.example.org>"), std::string::npos) << raw;
    EXPECT_NE(raw.find("List-Unsubscribe: <https://lists.example/u/sub-2>"), std::string::npos) << raw;
    EXPECT_NE(raw.find("The club meets on Friday."), std::string::npos) << raw;

    ASSERT_TRUE(open_mailings());
    // The mailboxes may be full before the row says so, hence the wait for the status before the
    // count is read.
    ASSERT_TRUE(s.until([] { return mailing("News-December").find("sent") != std::string::npos; })) << mailing("News-December");
    EXPECT_NE(mailing("News-December").find("3/3"), std::string::npos) << mailing("News-December");
    corvane_test::check_view(*window, "newsletter-mailings", {{{"mailings", "[data-mailing]"}}, {{"list name", "[data-list-detail] h3"}}});
}

TEST_F(NewsletterWindowE2e, AMailingIsPausedAndResumedFromTheListsTabAndACancelStaysFinal) {
    auto s = steps();
    ASSERT_TRUE(open_mailings());
    ASSERT_EQ(start("News-Paused")["ok"], true);
    // The pace is three seconds between copies: pause after the first.
    ASSERT_TRUE(s.until([] { return total_copies("News-Paused") >= 1 && !mailing("News-Paused").empty(); }));
    ASSERT_TRUE(s.act(kMailingButtonScript, json::array({"News-Paused", "Pause"}))) << mailing("News-Paused");
    ASSERT_TRUE(s.until([] { return mailing("News-Paused").find("paused") != std::string::npos; })) << mailing("News-Paused");
    // Counted only once the row says paused, since another copy may leave between the click and
    // the pause taking effect.
    const std::size_t at_pause = total_copies("News-Paused");
    std::this_thread::sleep_for(std::chrono::seconds(5));  // two paces: nothing more goes out
    EXPECT_EQ(total_copies("News-Paused"), at_pause);
    // Had all three copies already gone out, an unchanged count would prove nothing about the
    // pause.
    ASSERT_LT(at_pause, 3u);
    // With one copy out at the pause, two remain. Exactly one in each mailbox afterwards shows
    // that the resumed mailing did not start over.
    ASSERT_TRUE(s.act(kMailingButtonScript, json::array({"News-Paused", "Resume"})));
    ASSERT_TRUE(each_has("News-Paused", 1));
    ASSERT_TRUE(s.until([] { return mailing("News-Paused").find("sent") != std::string::npos; }));

    ASSERT_EQ(start("News-Cancelled")["ok"], true);
    ASSERT_TRUE(s.until([] { return total_copies("News-Cancelled") >= 1 && !mailing("News-Cancelled").empty(); }));
    ASSERT_TRUE(s.act(kMailingButtonScript, json::array({"News-Cancelled", "Cancel"})));
    ASSERT_TRUE(s.until([] { return mailing("News-Cancelled").find("cancelled") != std::string::npos; }));
    const std::size_t at_cancel = total_copies("News-Cancelled");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(total_copies("News-Cancelled"), at_cancel);
    // The button is expected to be missing, so a two-second limit replaces the usual wait.
    EXPECT_FALSE(corvane_test::PageSteps(*window, std::chrono::seconds(2)).act(kMailingButtonScript, json::array({"News-Cancelled", "Resume"})))
        << "a cancelled mailing has no way back";
}

TEST_F(NewsletterWindowE2e, AMailingCutOffByClosingTheProgramResumesAtTheNextStartAndServesOnlyTheRest) {
    ASSERT_EQ(start("News-Resumed")["ok"], true);
    // At least one copy must be out before the restart, otherwise there would be no served
    // subscriber to skip.
    ASSERT_TRUE(corvane_test::wait_until([] { return total_copies("News-Resumed") >= 1; }, velta::test::kPatience));
    std::string why;
    ASSERT_TRUE(window->restart(why)) << why;
    // The page steps of this suite look for English captions, and the same window may serve
    // another test after this one.
    window->invoke("set_ui_language", {{"code", "en"}});
    ASSERT_TRUE(each_has("News-Resumed", 1)) << window->log();
    std::this_thread::sleep_for(std::chrono::seconds(4));  // a pace more: no second copy for anyone
    EXPECT_EQ(total_copies("News-Resumed"), 3u);
    json jobs = window->invoke("newsletter_jobs");
    ASSERT_EQ(jobs["ok"], true) << jobs.dump();
    // Starts false so that a missing job fails too. The list can hold mailings of the other tests,
    // hence the match by subject. The expected 3 includes copies sent before the restart: 1 before
    // and 2 after, for instance.
    bool done = false;
    for (const auto& j : jobs["value"])
        if (j["subject"] == "News-Resumed") done = j["status"] == "done" && j["sent"] == 3;
    EXPECT_TRUE(done) << jobs.dump();
}

}  // namespace
}  // namespace newsletter_window_e2e

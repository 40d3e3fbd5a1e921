/*
 * Runs the refill of anonymous image tokens against a fake issuer and a manual clock, with real
 * HTTP requests and a temporary database. RefillFixture ties these together: a test scripts the
 * issuer, runs a refill to its end and then looks at the outcome, the log, the requests or the
 * stock. A refill fetches the issuer's key, checks it against the current week and the key already
 * pinned for that week, sends blinded messages and stores the finished tokens. The last tests
 * cover scheduling, which allows one refill at a time after a random delay.
 */
#include "api/tokens/token_refill.h"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include "api/tokens/image_token.h"
#include "core/task_strand.h"
#include "http/curl_engine.h"
#include "storage/db/image_cache.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"
#include "support/fake_image_routes.h"
#include "support/fake_maker_services.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

namespace velta::api {
namespace {

using namespace std::chrono_literals;
using test::FakeImageRoutes;
using test::ImageScript;
using test::IssuerKeyForm;

constexpr std::int64_t kMonday = 1765756800;  // 2025-12-15 00:00:00 UTC

struct RefillFixture {
    storage::testing::TempDir dir;
    std::shared_ptr<storage::Db> db = storage::testing::open_or_die(dir.path() / "velta-mails.sqlite");
    Runtime rt{2, 4};
    test::ManualClock clock;
    test::FakeMakerServices services;
    // Refers to services, so it has to be declared after it.
    FakeImageRoutes issuer{services};
    std::optional<std::string> bearer = "api-key-1";

    RefillFixture() {
        // Two days and one hour after kMonday, so the current week starts at kMonday. The issuer
        // is scripted to announce that same week; otherwise a refill would stop before minting.
        clock.set_system_now(SystemTime(std::chrono::seconds(kMonday + 2 * 86400 + 3600)));
        issuer.script([](ImageScript& s) { s.week_start = kMonday; });
    }
    TokenRefillEnv env() {
        http::Environment http;
        http.engine = http::Engine::create(rt.executor());
        http.blocking = rt.blocking_executor();
        // The bearer is read when the refill calls this, not when env() runs. The lambda holds
        // this, so the fixture must outlive the refill.
        auto load = [this](storage::Db&) -> Result<ApiAccess> { return ApiAccess{services.api_base_url(), bearer}; };
        return TokenRefillEnv{rt.executor(), rt.blocking_executor(), http, &clock, load};
    }
    RefillOutcome refill() {
        // Blocks the test thread until the coroutine ends on the runtime, and hands back its
        // outcome without going through the logging wrapper.
        return asio::co_spawn(task_strand(rt.executor()), run_token_refill(env(), db), asio::use_future).get();
    }
    // The whole task with its log line.
    std::string refill_logged() {
        // The mark is taken before the task starts, so the returned text leaves out what earlier
        // steps logged.
        const auto mark = test::LogCapture::get().mark();
        asio::co_spawn(task_strand(rt.executor()), refill_image_tokens(env(), db, 0s), asio::use_future).get();
        return test::LogCapture::get().since(mark);
    }
    std::int64_t stock(std::int64_t week = kMonday) { return storage::db_count_image_tokens(*db, week).value(); }
    void fill(std::int64_t n, std::int64_t week = kMonday) {
        std::vector<std::string> tokens;
        // Week and index are both part of the text, for example t1765756800-0, so stocks filled
        // for different weeks never share a token.
        for (std::int64_t i = 0; i < n; ++i) tokens.push_back("t" + std::to_string(week) + "-" + std::to_string(i));
        ASSERT_TRUE(storage::db_add_image_token(*db, week, tokens).ok());
    }
    template <class F>
    void script(F&& f) { issuer.script(std::forward<F>(f)); }
};

TEST(TokenRefill, TopsTheStockUpTowardsFortyWithinTheBatchLimit) {
    const struct {
        std::int64_t stocked;
        std::uint64_t batch_max;
        std::optional<std::size_t> asked;  // none: no issuance request
    } cases[] = {{20, 100, std::nullopt}, {19, 100, 21}, {0, 10, 10}};
    for (const auto& c : cases) {
        RefillFixture f;
        f.fill(c.stocked);
        f.script([&](ImageScript& s) { s.batch_max = c.batch_max; });
        RefillOutcome outcome = f.refill();
        // The refill ends as stopped, not as failed, and no issuance request reaches the issuer.
        if (!c.asked) {
            EXPECT_TRUE(std::holds_alternative<RefillStopped>(outcome));
            EXPECT_TRUE(f.issuer.issuance_sizes().empty());
            continue;
        }
        ASSERT_EQ(f.issuer.issuance_sizes(), std::vector<std::size_t>{*c.asked});
        ASSERT_TRUE(std::holds_alternative<RefillMinted>(outcome));
        EXPECT_EQ(std::get<RefillMinted>(outcome).tokens, *c.asked);
        EXPECT_EQ(f.stock(), c.stocked + static_cast<std::int64_t>(*c.asked));
    }
}

TEST(TokenRefill, MintedTokensAreTheIssuersAndTheRequestsCarryWhatTheyShould) {
    RefillFixture f;
    f.fill(3, kMonday - 604800);  // last week's: deleted by this week's refill
    f.script([](ImageScript& s) { s.batch_max = 2; });
    ASSERT_TRUE(std::holds_alternative<RefillMinted>(f.refill()));
    EXPECT_EQ(f.stock(kMonday - 604800), 0);
    auto token = storage::db_take_image_token(*f.db, kMonday).value();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 395u);
    // Exactly two requests: the key is fetched without credentials, and only the issuance carries
    // the bearer.
    auto requests = f.services.requests(test::ServiceBase::Api);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1/tokens/key");
    EXPECT_FALSE(requests[0].header("authorization")) << "the key request names nobody";
    EXPECT_EQ(requests[1].header("authorization"), std::optional<std::string>("Bearer api-key-1"));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(requests[1].body.rfind(R"({"blinded":[")", 0), 0u);
    EXPECT_NE(requests[1].body.find(R"(],"weekStart":1765756800})"), std::string::npos);
    // The issuer record starts with the week it is valid for, followed by a space; the refill
    // compares later keys of that week with it.
    EXPECT_EQ(storage::db_get_setting(*f.db, "img_token_issuer").value()->rfind("1765756800 ", 0), 0u);
}

TEST(TokenRefill, OutcomesAndTheirLogLines) {
    // A short answer still counts: ten tokens are asked for, three signatures come back and three
    // are stored. A bad signature stores nothing at all. A key for another week and an answer
    // without signatures are both passed over without a log line.
    const struct {
        std::function<void(ImageScript&)> script;
        std::string expected;  // the log line's end; empty: nothing logged
        std::int64_t stored;
    } cases[] = {
        {[](ImageScript& s) { s.batch_max = 10, s.signatures_answered = 3; }, "3 jetons anonymes retirés", 3},
        {[](ImageScript& s) { s.bad_signature_at = 1; },
         "jetons anonymes non retirés : signature de jeton invalide : Verification failed", 0},
        {[](ImageScript& s) { s.key_form = IssuerKeyForm::Padded; }, "jetons anonymes non retirés : Invalid symbol 61", 0},
        {[](ImageScript& s) { s.key_form = IssuerKeyForm::RsaEncryption; },
         "jetons anonymes non retirés : Encoding error", 0},
        {[](ImageScript& s) { s.key_bits = 1024; }, "jetons anonymes non retirés : Unsupported parameters", 0},
        {[](ImageScript& s) { s.week_start = kMonday + 604800; }, "", 0},
        {[](ImageScript& s) { s.signatures_answered = 0; }, "", 0},
    };
    for (const auto& c : cases) {
        RefillFixture f;
        // A token of last week does not disturb the count checked below, since stock() looks at
        // kMonday's week unless told otherwise.
        f.fill(1, kMonday - 604800);
        f.script(c.script);
        const std::string logged = f.refill_logged();
        if (c.expected.empty()) {
            // Other parts may log in the meantime, so only the word that the refill's own lines
            // contain must be absent.
            EXPECT_EQ(logged.find("jetons"), std::string::npos) << logged;
        } else {
            EXPECT_NE(logged.find(c.expected), std::string::npos) << logged;
        }
        EXPECT_EQ(f.stock(), c.stored) << c.expected;
        EXPECT_FALSE(token_refill_running());
    }
    // A key of next week deletes nothing either.
    RefillFixture f;
    f.fill(1, kMonday - 604800);
    f.script([](ImageScript& s) { s.week_start = kMonday + 604800; });
    f.refill();
    EXPECT_EQ(f.stock(kMonday - 604800), 1);
}

TEST(TokenRefill, AnotherIssuerKeyWithinTheWeekMintsNothing) {
    RefillFixture f;
    // Five tokens keep the stock under the threshold of 20, so the second refill goes on to fetch
    // the key and meets the changed one.
    f.script([](ImageScript& s) { s.batch_max = 5; });
    ASSERT_TRUE(std::holds_alternative<RefillMinted>(f.refill()));
    f.script([](ImageScript& s) { s.key_form = IssuerKeyForm::OtherKey; });
    const std::string logged = f.refill_logged();
    EXPECT_NE(logged.find("jetons anonymes non retirés : clé d'émission différente dans la semaine 1765756800"),
              std::string::npos)
        << logged;
    EXPECT_EQ(f.stock(), 5) << "the week's stock stays";
    // Still the one issuance from the first refill: the key is compared before a batch is sent.
    EXPECT_EQ(f.issuer.issuance_sizes().size(), 1u);
    // The next week pins its own key.
    f.clock.advance(std::chrono::hours(24 * 7));
    f.script([](ImageScript& s) { s.week_start = kMonday + 604800; });
    ASSERT_TRUE(std::holds_alternative<RefillMinted>(f.refill()));
}

TEST(TokenRefill, NoCredentialAndRefusedIssuanceStopSilently) {
    RefillFixture f;
    f.bearer.reset();
    EXPECT_TRUE(std::holds_alternative<RefillStopped>(f.refill()));
    // Without a bearer the refill stops before the key request, which itself needs no credential.
    EXPECT_TRUE(f.services.requests().empty());
    f.bearer = "api-key-1";
    // A busy or unavailable issuer counts as a normal stop; the 500 below is a failure with a text
    // to log.
    for (int status : {429, 503}) {
        f.services.misbehave(test::ServiceBase::Api, "POST", "/v1/tokens", test::error_reply(status, "busy"));
        EXPECT_TRUE(std::holds_alternative<RefillStopped>(f.refill())) << status;
    }
    f.services.misbehave(test::ServiceBase::Api, "POST", "/v1/tokens", test::error_reply(500, "internal_error"));
    auto failed = f.refill();
    ASSERT_TRUE(std::holds_alternative<RefillFailed>(failed));
    EXPECT_EQ(std::get<RefillFailed>(failed).text, "retrait de jetons : HTTP 500");
    f.services.misbehave(test::ServiceBase::Api, "GET", "/v1/tokens/key", test::error_reply(404, "not_found"));
    EXPECT_TRUE(std::holds_alternative<RefillStopped>(f.refill()));
    EXPECT_EQ(f.stock(), 0);
}

TEST(TokenRefill, OneRefillAtATimeAndANewOneOnceItEnded) {
    RefillFixture f;
    ASSERT_FALSE(token_refill_running());
    schedule_token_refill(f.env(), f.db, 20, 120);
    // The running mark is set before schedule_token_refill returns, which is what lets the second
    // call be dropped.
    EXPECT_TRUE(token_refill_running());
    // The delay must be parked on the manual clock before the clock moves, or the move would not
    // count towards it.
    ASSERT_TRUE(f.clock.await_pending_waits([](std::size_t n) { return n == 1; }));
    schedule_token_refill(f.env(), f.db, 5, 30);  // dropped: one is pending
    EXPECT_EQ(f.clock.pending_waits(), 1u);
    // The drawn delay is unknown, but 120 seconds is the upper end of the range, so it has passed
    // whatever was drawn.
    f.clock.advance(120s);
    // After the delay the refill does real requests on runtime threads, so its end is polled in
    // real time, for at most 2000 * 5 ms, about ten seconds.
    for (int i = 0; i < 2000 && token_refill_running(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(token_refill_running());
    EXPECT_EQ(f.issuer.issuance_sizes().size(), 1u);
    // With both ends at 5 the delay is fixed, and a new refill is accepted because the first one
    // has ended.
    schedule_token_refill(f.env(), f.db, 5, 5);
    EXPECT_TRUE(token_refill_running());
    ASSERT_TRUE(f.clock.await_pending_waits([](std::size_t n) { return n == 1; }));
    f.clock.advance(5s);
    for (int i = 0; i < 2000 && token_refill_running(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(token_refill_running());
}

TEST(TokenRefill, TheDelayCoversTheWholeRangeAndZeroWhenTheSourceFails) {
    std::uint8_t next = 0;
    RandomFill counting = [&next](std::span<std::uint8_t> out) -> Result<> {
        std::fill(out.begin(), out.end(), 0);
        // Each draw differs from the one before in its last byte only, which makes the delays
        // predictable without a real random source.
        out.back() = next++;
        return ok();
    };
    std::set<std::int64_t> seen;
    for (int i = 0; i < 30; ++i) seen.insert(draw_refill_delay(counting, 5, 30));
    // Both ends of the range are included: 5 to 30 is 26 values, and 30 draws are enough to reach
    // every one of them.
    EXPECT_EQ(seen.size(), 26u);
    EXPECT_EQ(*seen.begin(), 5);
    EXPECT_EQ(*seen.rbegin(), 30);
    RandomFill failing = [](std::span<std::uint8_t>) -> Result<> { return AppError::message("no entropy"); };
    // A failed source adds zero to the lower bound, so the delay is 60 seconds and not none at
    // all.
    EXPECT_EQ(draw_refill_delay(failing, 60, 600), 60);
}

}  // namespace
}  // namespace velta::api

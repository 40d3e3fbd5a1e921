// The identity-token exchange and its process-wide cache, on the manual clock.

#include <gtest/gtest.h>

#include "veltatransfer/directory/account_view.h"
#include "veltatransfer/directory/directory_fixture.h"
#include "veltatransfer/directory/pending_pairings.h"
#include "veltatransfer/directory/rfc3339_time.h"

namespace velta::veltatransfer {
namespace {

using namespace std::chrono_literals;
using testing::DirectoryFixture;
using testing::failure_text;
using testing::kClockStart;
using test::json_reply;

std::size_t token_requests(const DirectoryFixture& f) {
    std::size_t n = 0;
    for (const auto& r : f.api()) n += r.target == "/v1/account/identity-token";
    return n;
}

// raw is JSON text placed in the reply as it is, so a string needs its own quotes; nullopt leaves
// the field out.
void expire_at(DirectoryFixture& f, std::optional<std::string> raw) {
    f.services.with_model([&](test::FakeServicesModel& m) { m.identity_expires_at = std::move(raw); });
}

TEST(IdentityToken, ReusedWhileMoreThan300SecondsRemain) {
    DirectoryFixture f;
    expire_at(f, "\"2024-06-01T00:10:00Z\"");  // 600 s after the start
    const auto config = f.config();
    auto first = f.run(directory_identity_token(f.ctx, config));
    ASSERT_TRUE(first.ok()) << failure_text(first);
    EXPECT_EQ(*first, "identity-1");
    f.clock.advance(299s);  // 301 s left
    EXPECT_EQ(*f.run(directory_identity_token(f.ctx, config)), "identity-1");
    EXPECT_EQ(token_requests(f), 1u);
    // The limit is strict: 301 seconds left still serves the cached token, exactly 300 asks for a
    // new one.
    f.clock.advance(1s);  // 300 s left
    EXPECT_EQ(*f.run(directory_identity_token(f.ctx, config)), "identity-2");
    EXPECT_EQ(token_requests(f), 2u);
    const auto entry = cached_identity_token();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->expires_at, kClockStart + 600);
    EXPECT_EQ(entry->audience, f.services.directory_base_url());
}

TEST(IdentityToken, AnotherSessionOrDirectoryAsksAgainButTrailingSlashesDoNot) {
    DirectoryFixture f;
    auto config = f.config();
    ASSERT_TRUE(f.run(directory_identity_token(f.ctx, config)).ok());
    // The cache compares the audience after trailing slashes are cut, so this config still matches
    // the entry.
    config.directory_base += "//";
    EXPECT_EQ(*f.run(directory_identity_token(f.ctx, config)), "identity-1") << "same base once the slashes are cut";
    // The second session belongs to an account the model already knows, and a new token is still
    // requested: the cache goes by session.
    f.services.with_model([](test::FakeServicesModel& m) { m.sessions["session-2"] = "acct-alice"; });
    auto other_session = f.config(std::string("session-2"));
    EXPECT_EQ(*f.run(directory_identity_token(f.ctx, other_session)), "identity-2");
    other_session.directory_base = f.services.directory_base_url() + "/elsewhere";
    EXPECT_EQ(*f.run(directory_identity_token(f.ctx, other_session)), "identity-3");
    // The audience sent is the directory base, path included, since the token is issued for that
    // one directory.
    EXPECT_EQ(f.api().back().body, R"({"audience":")" + f.services.directory_base_url() + R"(/elsewhere"})");
    forget_identity_token();
    EXPECT_EQ(*f.run(directory_identity_token(f.ctx, other_session)), "identity-4");
}

TEST(IdentityToken, TheDirectoryAcceptsOnlyATokenIssuedForIt) {
    DirectoryFixture f;
    auto pending = f.run(directory_pending_pairings(f.ctx, f.config()));
    ASSERT_TRUE(pending.ok()) << failure_text(pending);
    // Changes only the service's record of the token. The client still holds identity-1 in its
    // cache and sends it, and the directory refuses it for the wrong audience.
    f.services.with_model([](test::FakeServicesModel& m) { m.identity_tokens["identity-1"].audience = "https://elsewhere"; });
    auto refused = f.run(directory_pending_pairings(f.ctx, f.config()));
    EXPECT_EQ(failure_text(refused), "session expired: sign in to Corvane again");
    f.services.with_model([](test::FakeServicesModel& m) { m.sessions.clear(); });
    // Without this the cached token could be used again, and the exchange would not run against
    // the emptied session list.
    forget_identity_token();
    EXPECT_EQ(failure_text(f.run(directory_pending_pairings(f.ctx, f.config()))),
              "session expired: sign in to Corvane again");
    EXPECT_EQ(f.api().back().target, "/v1/account/identity-token");
}

TEST(IdentityToken, ExpiryReadingAndTheDefaultLifetime) {
    struct Case {
        std::optional<std::string> raw;
        std::int64_t expires_at;
    };
    // A missing, non-string or unreadable expiry counts as 600 seconds from now. In the last row
    // 01:00 at offset +01:00 is midnight UTC and the fraction is dropped, so the token expires at
    // the very start of the clock, yet the call still succeeds and caches it.
    const Case cases[] = {
        {std::nullopt, kClockStart + 600},
        {"1717203600", kClockStart + 600},
        {"\"tomorrow\"", kClockStart + 600},
        {"\"2024-06-01 01:00:00Z\"", kClockStart + 3600},
        {"\"2024-06-01t01:00:00.987+01:00\"", kClockStart},
    };
    for (const auto& c : cases) {
        // A new fixture per row empties the cache and restarts the clock, so each row makes its
        // own exchange.
        DirectoryFixture f;
        expire_at(f, c.raw);
        ASSERT_TRUE(f.run(directory_identity_token(f.ctx, f.config())).ok());
        ASSERT_TRUE(cached_identity_token());
        EXPECT_EQ(cached_identity_token()->expires_at, c.expires_at) << c.raw.value_or("absent");
    }
    // Without "expiresAt": served for the first 299 seconds, then asked again.
    DirectoryFixture f;
    expire_at(f, std::nullopt);
    ASSERT_TRUE(f.run(directory_identity_token(f.ctx, f.config())).ok());
    f.clock.advance(299s);
    ASSERT_TRUE(f.run(directory_identity_token(f.ctx, f.config())).ok());
    EXPECT_EQ(token_requests(f), 1u);
    // 600 - 300 leaves exactly 300 seconds, which is no longer enough.
    f.clock.advance(1s);
    ASSERT_TRUE(f.run(directory_identity_token(f.ctx, f.config())).ok());
    EXPECT_EQ(token_requests(f), 2u);
}

TEST(IdentityToken, ARepliedTokenMustBeAString) {
    DirectoryFixture f;
    ASSERT_TRUE(f.run(directory_identity_token(f.ctx, f.config())).ok());
    const auto before = cached_identity_token();
    // A hundred years on is still before the 2200 expiry in the replies below, so a wrongly
    // accepted reply would replace the cache entry and be noticed.
    f.clock.advance(std::chrono::hours(24 * 365 * 100));  // the cached token is stale
    const std::pair<const char*, const char*> replies[] = {
        {R"({"token":42,"expiresAt":"2200-01-01T00:00:00Z"})", "identity token missing from the response"},
        {R"({"expiresAt":"2200-01-01T00:00:00Z"})", "identity token missing from the response"},
        {R"(["identity"])", "identity token missing from the response"},
        {"", "unreadable directory response: EOF while parsing a value at line 1 column 0"},
    };
    // All of these come with status 200, so the failure arises from reading the body. A rejected
    // reply must not overwrite the stale entry.
    for (auto [body, text] : replies) {
        f.services.misbehave(ServiceBase::Api, "POST", "/v1/account/identity-token", json_reply(200, body));
        EXPECT_EQ(failure_text(f.run(directory_identity_token(f.ctx, f.config()))), text) << body;
        EXPECT_EQ(cached_identity_token()->token, before->token) << "the cache is left alone";
    }
    // Only the type of the token is checked: an empty string is accepted and returned.
    f.services.misbehave(ServiceBase::Api, "POST", "/v1/account/identity-token", json_reply(200, R"({"token":""})"));
    auto empty = f.run(directory_identity_token(f.ctx, f.config()));
    ASSERT_TRUE(empty.ok()) << failure_text(empty);
    EXPECT_EQ(*empty, "");
}

TEST(AccountView, MergesTheAccountIdentifierOfTheAccountService) {
    DirectoryFixture f;
    struct Case {
        std::string account_reply;
        std::string directory_reply;
        std::string outcome;  // the account id, or the failure text
    };
    // The account service's accountId wins over the directory's, so "spoofed" is replaced by
    // "acct-9". If the account service gives none, the result is a null and an error, not a
    // fallback to the directory's "own". A null directory reply is reported as lacking addresses,
    // whereas an array is refused for its type.
    const Case cases[] = {
        {R"({"accountId":"acct-9"})", R"({"accountId":"spoofed","addresses":[]})", "acct-9"},
        {R"({"email":"a@x"})", R"({"accountId":"own","addresses":[]})", "unreadable account: invalid type: null, expected a string"},
        {R"([])", R"({"addresses":[]})", "unreadable account: invalid type: null, expected a string"},
        {R"({"accountId":"acct-9"})", "null", "unreadable account: missing field `addresses`"},
        {R"({"accountId":"acct-9"})", R"([1])", "unreadable account: invalid type: sequence, expected struct AccountView"},
        {R"({"accountId":"acct-9"})", R"({"addresses":[{"email":"a","verified":true}]})",
         "unreadable account: missing field `devices`"},
    };
    for (const auto& c : cases) {
        f.services.misbehave(ServiceBase::Api, "GET", "/v1/account/me", json_reply(200, c.account_reply));
        f.services.misbehave(ServiceBase::Directory, "GET", "/v1/account/me", json_reply(200, c.directory_reply));
        auto r = f.run(directory_fetch_account(f.ctx, f.config()));
        // On success the identifier is compared, otherwise the message, so one column covers both
        // outcomes.
        EXPECT_EQ(r.ok() ? r->account_id : r.failure().message, c.outcome) << c.account_reply << " " << c.directory_reply;
    }
}

TEST(AccountView, AFailingFirstRequestMakesNoSecondOne) {
    DirectoryFixture f;
    f.services.misbehave(ServiceBase::Api, "GET", "/v1/account/me", test::not_authenticated());
    auto r = f.run(directory_fetch_account(f.ctx, f.config()));
    EXPECT_EQ(failure_text(r), "session expired: sign in to Corvane again");
    EXPECT_EQ(r.failure().code, std::optional<std::string>("not_authenticated"));
    // The account service is asked first, and its refusal ends the call before a token is
    // requested or the directory is contacted.
    EXPECT_EQ(testing::lines_of(f.api()), std::vector<std::string>{"GET /v1/account/me"});
    EXPECT_TRUE(f.directory().empty());
    EXPECT_EQ(cached_identity_token(), std::nullopt);
}

TEST(Rfc3339, ReadsTheDateTimesItShould) {
    // The separator may be T, t or a space, fractions are cut off, and the offset is subtracted:
    // 02:30 at +02:30 and 20:00 the evening before at -04:00 are both midnight UTC. Refused are 29
    // February outside a leap year, hour 24, a missing zone, a dot without digits, an offset
    // without its colon, and trailing characters.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2024-06-01T00:00:00Z", kClockStart},
        {"2024-06-01t00:00:00z", kClockStart},
        {"2024-06-01 00:00:00Z", kClockStart},
        {"2024-06-01T00:00:00.123456789Z", kClockStart},
        {"2024-06-01T02:30:00+02:30", kClockStart},
        {"2024-05-31T20:00:00-04:00", kClockStart},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-06-01T24:00:00Z", std::nullopt},
        {"2024-06-01T00:00:00", std::nullopt},
        {"2024-06-01T00:00:00.Z", std::nullopt},
        {"2024-06-01T00:00:00+0200", std::nullopt},
        {"2024-06-01", std::nullopt},
        {"2024-06-01T00:00:00Z ", std::nullopt},
        {"", std::nullopt},
    };
    for (auto [text, seconds] : cases) EXPECT_EQ(parse_rfc3339_seconds(text), seconds) << text;
}

}  // namespace
}  // namespace velta::veltatransfer

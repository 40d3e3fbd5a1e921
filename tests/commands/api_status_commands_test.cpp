/*
 * Runs api_status and api_access_refresh against fake services and compares the complete JSON
 * answers. StatusFixture points api_base_url at the fakes; a test then scripts the health or usage
 * reply and runs the command. Health is asked first, and usage follows when it succeeded and a
 * credential exists. Failures travel in the error field of an answer that still counts as ok. The
 * credential may be a key in the store or the directory_session_token setting.
 */
#include <gtest/gtest.h>

#include "api/tokens/token_refill.h"
#include "commands/account_fixture.h"
#include "core/memory_credential_store.h"
#include "storage/db/settings.h"
#include "support/fake_image_routes.h"
#include "support/fake_maker_services.h"

namespace velta::commands {
namespace {

using testing::AccountFixture;
using testing::ok;
using test::FakeReply;
using test::ImageScript;
using test::ServiceBase;

struct StatusFixture : AccountFixture {
    std::shared_ptr<MemoryCredentialStore> store;
    test::FakeMakerServices services;
    test::FakeImageRoutes routes{services};

    // The same store object goes to the base fixture and to the member, so a key written by
    // with_key() after construction is visible to the commands.
    explicit StatusFixture(std::shared_ptr<MemoryCredentialStore> s = std::make_shared<MemoryCredentialStore>())
        : AccountFixture(s), store(s) {
        set("api_base_url", services.api_base_url());
    }
    void set(const std::string& key, const std::string& value) {
        ASSERT_TRUE(storage::db_set_setting(*db(), key, value).ok());
    }
    void with_key() { ASSERT_TRUE(store->set(kCredentialService, kMailApiKeyUser, "api-key-1").ok()); }
    // Every argument is pasted in as raw JSON: a text brings its own quotes, while null and
    // objects go in bare. Field order matters, since answers are compared as strings.
    std::string status(const char* reachable, const char* version, const char* has_key, const std::string& usage,
                       const std::string& error) {
        return R"({"baseUrl":")" + services.api_base_url() + R"(","reachable":)" + reachable + R"(,"version":)" + version +
               R"(,"hasKey":)" + has_key + R"(,"usage":)" + usage + R"(,"error":)" + error + "}";
    }
    std::size_t usage_requests() {
        std::size_t n = 0;
        for (const auto& r : services.requests(ServiceBase::Api)) n += r.target == "/v1/usage";
        return n;
    }
};

const std::string kUsage =
    R"({"images":{"used":3,"limit":1000,"resetAt":1800000000},"linkResolves":{"used":0,"limit":0,"resetAt":0,"unlimited":true}})";

TEST(ApiStatus, HealthDecidesWhetherUsageIsAskedAndEveryFailureIsInTheAnswer) {
    StatusFixture f;
    EXPECT_EQ(f.answer("api_status"), ok(f.status("true", "\"1.4.0\"", "false", "null", "null")));
    EXPECT_EQ(f.usage_requests(), 0u) << "usage asked without a credential";

    f.with_key();
    EXPECT_EQ(f.answer("api_status"), ok(f.status("true", "\"1.4.0\"", "true", kUsage, "null")));
    // A health reply of 200 means reachable whatever its body: empty, HTML or a numeric version
    // leave version null, and usage is still fetched.
    for (std::string body : {"", "<html>up</html>", R"({"version":7})"}) {
        f.routes.script([&](ImageScript& s) { s.health = FakeReply{200, {}, body}; });
        EXPECT_EQ(f.answer("api_status"), ok(f.status("true", "null", "true", kUsage, "null"))) << body;
    }
    // Counted here because the calls above already asked for usage; the failed health check must
    // add nothing to that number.
    const std::size_t asked = f.usage_requests();
    f.routes.script([](ImageScript& s) { s.health = test::error_reply(503, "maintenance"); });
    EXPECT_EQ(f.answer("api_status"), ok(f.status("false", "null", "true", "null", "\"maintenance\"")));
    EXPECT_EQ(f.usage_requests(), asked) << "usage asked after a failed health check";
}

TEST(ApiStatus, UsageFailuresAreCodesOrTheUnreadableText) {
    StatusFixture f;
    // No key is in the store here: the session token alone is enough for hasKey to be true.
    f.set("directory_session_token", std::string(test::kDefaultSessionToken));
    f.routes.script([](ImageScript& s) { s.usage = FakeReply{401, {}, "", {}, "Unauthorized"}; });
    EXPECT_EQ(f.answer("api_status"), ok(f.status("true", "\"1.4.0\"", "true", "null", "\"http_401\"")));
    // The first body lacks linkResolves and the second has a fractional count; either one makes
    // the whole usage null.
    for (std::string body : {R"({"images":{"used":1,"limit":2,"resetAt":3}})",
                             R"({"images":{"used":1.5,"limit":2,"resetAt":3},"linkResolves":{"used":1,"limit":2,"resetAt":3}})"}) {
        f.routes.script([&](ImageScript& s) { s.usage = test::json_reply(200, body); });
        auto answer = f.answer("api_status");
        ASSERT_TRUE(answer.ok);
        EXPECT_NE(answer.json.find(R"("usage":null,"error":"réponse illisible : )"), std::string::npos) << answer.json;
    }
    // A true unlimited is passed on, as in kUsage, but a false one is dropped from the answer just
    // like a missing one.
    f.routes.script([](ImageScript& s) {
        s.usage = test::json_reply(200, R"({"images":{"used":1,"limit":2,"resetAt":3,"unlimited":false},)"
                                        R"("linkResolves":{"used":4,"limit":5,"resetAt":6}})");
    });
    EXPECT_EQ(f.answer("api_status"),
              ok(f.status("true", "\"1.4.0\"", "true",
                          R"({"images":{"used":1,"limit":2,"resetAt":3},"linkResolves":{"used":4,"limit":5,"resetAt":6}})",
                          "null")));
}

TEST(ApiStatus, NoRouteToTheServiceIsUnreachableEvenWithAKey) {
    StatusFixture f;
    f.with_key();
    std::string closed;
    {
        // The inner scope destroys this server, so its former address is left with nobody
        // listening and the connection fails.
        test::FakeMakerServices gone;
        closed = gone.api_base_url();
    }
    f.set("api_base_url", closed);
    auto answer = f.answer("api_status");
    ASSERT_TRUE(answer.ok);
    EXPECT_NE(answer.json.find(R"("reachable":false,"version":null,"hasKey":true,"usage":null,"error":"injoignable : )"),
              std::string::npos)
        << answer.json;
}

TEST(ApiAccessRefresh, ACredentialSchedulesOneRefillAndNoneSchedulesNothing) {
    StatusFixture f;
    EXPECT_EQ(f.answer("api_access_refresh"), ok("false"));
    EXPECT_FALSE(api::token_refill_running());
    f.set("directory_session_token", std::string(test::kDefaultSessionToken));
    EXPECT_EQ(f.answer("api_access_refresh"), ok("true"));
    EXPECT_TRUE(api::token_refill_running());
    EXPECT_EQ(f.answer("api_access_refresh"), ok("true"));
    EXPECT_TRUE(f.services.requests(ServiceBase::Api).empty()) << "the command itself talked to the service";
}

}  // namespace
}  // namespace velta::commands

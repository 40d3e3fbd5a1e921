/*
 * Runs the long-timeout API client against two local servers to check what happens to the
 * Authorization header across redirects. One server plays the API and picks a redirect by request
 * path; the other stands for a foreign origin and records what reaches it. Each request runs as a
 * coroutine on the runtime while the test thread waits for its result.
 */
#include "api/api_settings.h"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include "core/task_strand.h"
#include "http/curl_engine.h"
#include "support/fake_http_server.h"

namespace velta::api {
namespace {

using test::FakeHttpServer;
using test::FakeReply;
using test::SeenRequest;

TEST(ApiSend, TheLongClientsRedirectsNeverCarryTheBearerElsewhere) {
    Runtime rt{1, 2};
    http::Environment env;
    env.engine = http::Engine::create(rt.executor());
    env.blocking = rt.blocking_executor();
    FakeHttpServer other([](const SeenRequest&) { return FakeReply{200, {}, "elsewhere"}; });
    const std::string other_base = other.base_url("localhost");
    FakeHttpServer api([&](const SeenRequest& r) {
        // 307 keeps the method and body, so the POST is repeated at the new location.
        if (r.target == "/v1/same") return FakeReply{307, {{"Location", "/v1/final"}}, "", {}, "Temporary"};
        if (r.target == "/v1/away") return FakeReply{307, {{"Location", other_base + "/x"}}, "", {}, "Temporary"};
        if (r.target == "/v1/plain") return FakeReply{302, {{"Location", "http://api.example.org/x"}}, "", {}, "Found"};
        return FakeReply{200, {}, "final"};
    });
    http::Client client = api_http_client_long(env);
    EXPECT_EQ(client.options().timeout, std::chrono::seconds(20));
    EXPECT_EQ(api_http_client(env).options().timeout, std::chrono::seconds(8));
    auto send = [&](const std::string& path) {
        http::Request req{.method = "POST", .url = api.base_url() + path,
                          .headers = {{"Authorization", "Bearer secret-token"}}, .body = std::string("{}")};
        // Blocks until the exchange ends, so the servers' request records can be read right after.
        return asio::co_spawn(task_strand(rt.executor()), api_send(client, std::move(req)), asio::use_future).get();
    };
    EXPECT_EQ(std::get<http::Response>(send("/v1/same")).body, "final");
    // The last request is the one to /v1/final: same origin, so the bearer stays. This must be
    // read before the next send adds another.
    EXPECT_EQ(api.requests().back().header("authorization"), std::optional<std::string>("Bearer secret-token"));
    EXPECT_EQ(std::get<http::Response>(send("/v1/away")).body, "elsewhere");
    // Stops the test before the index below could reach into an empty list.
    ASSERT_EQ(other.request_count(), 1u);
    EXPECT_FALSE(other.requests()[0].header("authorization")) << "the bearer went to another origin";
    EXPECT_TRUE(std::holds_alternative<http::HttpError>(send("/v1/plain"))) << "a hop to plain http was followed";
}

}  // namespace
}  // namespace velta::api

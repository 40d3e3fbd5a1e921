/*
 * Exercises the avatars command end to end: addresses go in as JSON, pictures come back as data
 * URIs, and the outcome is cached in the database. AvatarFixture runs the app with its fetches
 * directed at a local PictureHost, which plays both the avatar service and the hosts of profile
 * picture URLs. A lookup goes from a fresh cached row to the stored profile URL and then to the
 * service path built from the address hash. Time comes from a manual clock fixed at kNow, so cache
 * ages are exact to the second.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "api/avatar.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/app_state_options.h"
#include "app/startup_state.h"
#include "commands/dispatch.h"
#include "core/base64.h"
#include "core/memory_credential_store.h"
#include "core/sha256_hex.h"
#include "http/curl_engine.h"
#include "storage/db/image_cache.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"
#include "support/fake_http_server.h"
#include "support/manual_clock.h"
#include "support/reply_capture.h"

namespace velta::commands {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeReply;
using test::SeenRequest;

constexpr std::int64_t kNow = 1800000000;
// Not a real PNG: raster pictures are passed through undecoded, so any bytes will do. The hex
// escape ends before P, which is not a hex digit.
const std::string kPng = "\x89PNG-picture";
// Has to be a valid drawing, because SVG is rendered to PNG before it is stored or served.
const std::string kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="2"/>)";

// The address must come in trimmed and in lower case, since it is hashed as given. The query
// string counts too, because PictureHost looks up the whole target.
std::string hash_path(const std::string& address) { return "/avatar/" + sha256_hex(address) + "?s=128&d=404"; }
std::string uri(const std::string& mime, const std::string& bytes) {
    return "data:" + mime + ";base64," + base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The picture host: the avatar service's "/avatar/<hash>" and any picture
// URL, each answering the reply set for its target (404 otherwise).
struct PictureHost {
    std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
    std::shared_ptr<std::map<std::string, FakeReply>> replies = std::make_shared<std::map<std::string, FakeReply>>();
    // mu and replies have to be declared above server, as members are initialised in that order
    // and the handler copies both pointers. The lock is needed because on() may change the map
    // while the server is answering.
    FakeHttpServer server{[mu = mu, replies = replies](const SeenRequest& r) {
        std::lock_guard lock(*mu);
        auto it = replies->find(r.target);
        return it == replies->end() ? FakeReply{404, {}, "", {}, "Not Found"} : it->second;
    }};
    void on(const std::string& target, FakeReply reply) {
        std::lock_guard lock(*mu);
        (*replies)[target] = std::move(reply);
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.target);
        return out;
    }
};

FakeReply picture(std::string mime, std::string body) { return FakeReply{200, {{"Content-Type", std::move(mime)}}, std::move(body)}; }

struct AvatarFixture {
    storage::testing::TempDir dir;
    Runtime rt{2, 4};
    test::ManualClock clock;
    app::AppHandle app{rt, nullptr, clock};
    PictureHost host;
    app::AppState* state = nullptr;

    AvatarFixture() {
        clock.set_system_now(SystemTime(std::chrono::seconds(kNow)));
        app::AppStateOptions options;
        options.credentials = std::make_shared<MemoryCredentialStore>();
        http::Environment env;
        env.engine = http::Engine::create(rt.executor());
        env.blocking = rt.blocking_executor();
        options.http = env;
        // The shipped avatar policy, but admitting the loopback host on its port.
        net::FetchPolicy policy = api::avatar_fetch_policy();
        policy.address_filter = std::make_shared<const net::AddressFilter>([](const boost::asio::ip::address& a) {
            return a.is_v4() && a.to_v4() == boost::asio::ip::address_v4::loopback();
        });
        policy.allowed_ports = std::vector<std::uint16_t>{static_cast<std::uint16_t>(host.server.port())};
        policy.timeout = 500ms;
        options.avatars.origin = host.server.base_url();
        options.avatars.policy = policy;
        // Keeps real DNS out of the tests: lan.test is a host name that leads to a private
        // address, and other names lead to the local server.
        options.avatars.resolver = [](const std::string& name) -> std::variant<std::vector<boost::asio::ip::address>, std::string> {
            if (name == "lan.test") return std::vector{boost::asio::ip::make_address("192.168.1.20")};
            return std::vector{boost::asio::ip::make_address("127.0.0.1")};
        };
        app.manage(app::AppState::create(dir.path(), std::move(options)));
        state = app.state();
        state->startup()->fill_database(storage::testing::open_or_die(state->db_path()));
    }
    storage::Db& db() { return *state->startup()->database(); }
    std::string base() const { return host.server.base_url(); }

    // emails_json is pasted in unchecked, so a test can also send something that is not an array.
    test::ReplyCapture::Reply avatars(const std::string& emails_json) {
        std::shared_ptr<test::ReplyCapture> capture;
        platform::Invocation inv = test::make_call("avatars", R"({"emails":)" + emails_json + "}", capture);
        EXPECT_TRUE(dispatch_command(app, inv));
        auto r = capture->wait();
        EXPECT_TRUE(r) << "avatars did not answer";
        return r.value_or(test::ReplyCapture::Reply{});
    }
    // Three outcomes matter: no row means nothing is known, a row without bytes is a remembered
    // absence, and a row with bytes is a picture.
    std::optional<storage::CachedAvatar> row(const std::string& address) { return storage::db_get_avatar(db(), address).value(); }
    // age is in seconds before kNow; an empty entry records that the address has no picture.
    void seed(const std::string& address, storage::AvatarEntry entry, std::int64_t age) {
        ASSERT_TRUE(storage::db_put_avatar(db(), address, entry, kNow - age).ok());
    }
    void profile_picture(const std::string& address, const std::string& url) {
        ASSERT_TRUE(storage::db_set_setting(db(), "avatar_url:" + address, url).ok());
    }
};

storage::CachedImage image(std::string mime, const std::string& bytes) { return {std::move(mime), storage::Bytes(bytes.begin(), bytes.end())}; }

TEST(AvatarsCommand, AddressesAreNormalisedAndAskedOnceWithTheHashOnly) {
    AvatarFixture f;
    // The type is lower-cased and loses its parameters: Image/PNG; x=1 comes back as image/png.
    f.host.on(hash_path("ann@example.org"), picture("Image/PNG; x=1", kPng));
    EXPECT_EQ(f.avatars(R"([" Ann@Example.org ","ann@example.ORG","no-at","",""])").json,
              R"({"ann@example.org":")" + uri("image/png", kPng) + R"("})");
    ASSERT_EQ(f.host.targets(), std::vector<std::string>{hash_path("ann@example.org")});
    const SeenRequest seen = f.host.server.requests()[0];
    EXPECT_EQ(seen.header("user-agent"), std::optional<std::string>("Corvane"));
    EXPECT_FALSE(seen.header("cookie"));
    EXPECT_FALSE(seen.header("referer"));
    auto stored = f.row("ann@example.org");
    ASSERT_TRUE(stored && stored->bytes);
    EXPECT_EQ(stored->mime, std::optional<std::string>("image/png"));
    EXPECT_EQ(stored->fetched_at, kNow);
    EXPECT_EQ(f.avatars("[]").json, "{}");
}

TEST(AvatarsCommand, ThePictureUrlOfTheSignInComesBeforeTheService) {
    AvatarFixture f;
    f.profile_picture("own@example.org", f.base() + "/profile/own.jpg");
    f.host.on("/profile/own.jpg", picture("image/jpeg", "JPEG"));
    f.host.on(hash_path("own@example.org"), picture("image/png", kPng));
    // No reply is set for gone.jpg, so the host answers 404 and the lookup moves on to the
    // service.
    f.profile_picture("gone@example.org", f.base() + "/profile/gone.jpg");
    f.host.on(hash_path("gone@example.org"), picture("image/png", kPng));
    f.host.on(hash_path("drawn@example.org"), picture("image/svg+xml", kSvg));
    f.profile_picture("broken@example.org", f.base() + "/profile/broken.svg");
    // The g element is not closed, so rendering fails, and that also passes the lookup on to the
    // service.
    f.host.on("/profile/broken.svg", picture("image/svg+xml", "<svg><g></svg>"));
    f.host.on(hash_path("broken@example.org"), picture("image/gif", "GIF"));
    auto r = f.avatars(R"(["own@example.org","gone@example.org","drawn@example.org","broken@example.org"])");
    EXPECT_NE(r.json.find(R"("own@example.org":")" + uri("image/jpeg", "JPEG")), std::string::npos) << r.json;
    EXPECT_NE(r.json.find(R"("gone@example.org":")" + uri("image/png", kPng)), std::string::npos) << r.json;
    // The rendered bytes are not pinned, just the fact that the SVG came back as a PNG.
    EXPECT_NE(r.json.find(R"("drawn@example.org":"data:image/png;base64,)"), std::string::npos) << r.json;
    EXPECT_NE(r.json.find(R"("broken@example.org":")" + uri("image/gif", "GIF")), std::string::npos) << r.json;
    const auto asked = f.host.targets();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), hash_path("own@example.org")), 0) << "the service was asked";
    EXPECT_EQ(f.row("drawn@example.org")->mime, std::optional<std::string>("image/png")) << "SVG is stored rendered";
}

TEST(AvatarsCommand, OnlyA404OrANonPictureIsRememberedAsNoPicture) {
    AvatarFixture f;
    f.profile_picture("html@example.org", f.base() + "/page");
    f.host.on("/page", picture("text/html; charset=utf-8", "<p>"));
    f.host.on(hash_path("html@example.org"), picture("text/html", "<p>"));
    f.host.on(hash_path("empty@example.org"), picture("image/png", ""));
    EXPECT_EQ(f.avatars(R"(["none@example.org","html@example.org","empty@example.org"])").json, "{}");
    for (const char* a : {"none@example.org", "html@example.org", "empty@example.org"}) {
        auto stored = f.row(a);
        ASSERT_TRUE(stored) << a;
        EXPECT_FALSE(stored->bytes) << a;
        EXPECT_FALSE(stored->mime) << a;
        EXPECT_EQ(stored->fetched_at, kNow);
    }

    // Failures are not remembered: an expired row stays as it was.
    FakeReply slow = picture("image/png", kPng);
    slow.delay = 2s;
    f.host.on(hash_path("slow@example.org"), slow);
    f.host.on(hash_path("error@example.org"), FakeReply{500, {}, "", {}, "Error"});
    // One byte over the limit of 512 * 1024 = 524288.
    f.host.on(hash_path("large@example.org"), picture("image/png", std::string(524289, 'p')));
    f.profile_picture("lan@example.org", "http://lan.test:" + std::to_string(f.host.server.port()) + "/me.png");
    f.profile_picture("private@example.org", "http://10.0.0.5:" + std::to_string(f.host.server.port()) + "/me.png");
    // Five seconds past the seven days a picture stays fresh. The old picture is not served in
    // place of the failed fetch, and the row keeps its time, so it remains expired for the next
    // call.
    f.seed("error@example.org", image("image/png", "old"), 604800 + 5);
    const auto before = f.host.server.request_count();
    EXPECT_EQ(f.avatars(R"(["slow@example.org","error@example.org","large@example.org","lan@example.org","private@example.org"])")
                  .json,
              "{}");
    for (const char* a : {"slow@example.org", "large@example.org", "lan@example.org", "private@example.org"})
        EXPECT_FALSE(f.row(a)) << a;
    EXPECT_EQ(f.row("error@example.org")->fetched_at, kNow - 604805);
    // A refused picture URL ends the lookup: the service is not asked for it.
    const auto asked = f.host.targets();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), hash_path("lan@example.org")), 0);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), hash_path("private@example.org")), 0);
    // slow, error and large reached the host; lan and private were stopped before a request.
    EXPECT_EQ(f.host.server.request_count() - before, 3u);
    // An exact 512 KiB picture is accepted.
    f.host.on(hash_path("large@example.org"), picture("image/png", std::string(524288, 'p')));
    // Works at once because the earlier failure left no row for this address.
    EXPECT_NE(f.avatars(R"(["large@example.org"])").json, "{}");
}

TEST(AvatarsCommand, CachedRowsAreServedWhileFresh) {
    AvatarFixture f;
    // A picture is fresh for 7 * 86400 = 604800 seconds, a remembered absence for 3 * 86400 =
    // 259200. One second less is answered from the row; at the exact age the host is asked again.
    f.seed("kept@example.org", image("image/png", "old"), 604799);
    f.seed("stale@example.org", image("image/png", "old"), 604800);
    f.seed("absent@example.org", std::nullopt, 259199);
    f.seed("recheck@example.org", std::nullopt, 259200);
    // A row that still holds SVG is rendered when served, with no request to the host.
    f.seed("drawn@example.org", image("image/svg+xml", kSvg), 10);
    f.host.on(hash_path("stale@example.org"), picture("image/png", "new"));
    f.host.on(hash_path("recheck@example.org"), picture("image/png", "found"));
    auto r = f.avatars(R"(["kept@example.org","stale@example.org","absent@example.org","recheck@example.org","drawn@example.org"])");
    EXPECT_NE(r.json.find(R"("kept@example.org":")" + uri("image/png", "old")), std::string::npos) << r.json;
    EXPECT_NE(r.json.find(R"("stale@example.org":")" + uri("image/png", "new")), std::string::npos) << r.json;
    EXPECT_NE(r.json.find(R"("recheck@example.org":")" + uri("image/png", "found")), std::string::npos) << r.json;
    EXPECT_NE(r.json.find(R"("drawn@example.org":"data:image/png;base64,)"), std::string::npos) << r.json;
    EXPECT_EQ(r.json.find("absent@"), std::string::npos);
    std::vector<std::string> asked = f.host.targets();
    std::sort(asked.begin(), asked.end());
    std::vector<std::string> expected{hash_path("recheck@example.org"), hash_path("stale@example.org")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(asked, expected);
}

TEST(AvatarsCommand, SwitchedOffOnlyByExactlyZero) {
    AvatarFixture f;
    f.host.on(hash_path("ann@example.org"), picture("image/png", kPng));
    ASSERT_TRUE(storage::db_set_setting(f.db(), "avatars", "0").ok());
    EXPECT_EQ(f.avatars(R"(["ann@example.org"])").json, "{}");
    EXPECT_EQ(f.host.server.request_count(), 0u) << "a hash left with avatars off";
    // The first pass fetches and stores the picture; the clock stands still, so later passes can
    // be answered from the fresh row. Even a 0 followed by a blank leaves avatars on.
    for (const char* on : {"1", "false", "off", "0 "}) {
        ASSERT_TRUE(storage::db_set_setting(f.db(), "avatars", on).ok());
        EXPECT_NE(f.avatars(R"(["ann@example.org"])").json, "{}") << on;
    }
    // A bare string in place of the array is an error, unlike unusable entries inside an array.
    auto typed = f.avatars(R"("ann@example.org")");
    EXPECT_FALSE(typed.ok);
}

}  // namespace
}  // namespace velta::commands

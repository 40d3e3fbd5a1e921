// What the directory client does when the service misbehaves: redirects,
// slow or cut replies, oversized bodies.

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/patience.h"
#include "veltatransfer/directory/directory_fixture.h"
#include "veltatransfer/directory/link_status.h"
#include "veltatransfer/directory/verification.h"

namespace velta::veltatransfer {
namespace {

using namespace std::chrono_literals;
using testing::DirectoryFixture;
using testing::failure_text;
using test::json_reply;

// The default 307 asks the client to repeat the request with the same method. The location may be
// a path, which stays within the origin that sent it, or a full URL.
FakeReply redirect_to(std::string location, int status = 307) {
    return FakeReply{status, {{"Location", std::move(location)}}, "", {}, "Redirect"};
}

TEST(DirectoryTransport, AuthorizationFollowsARedirectOnlyWithinItsOrigin) {
    DirectoryFixture f;
    // Without a count the planned reply is served once. The redirect target matches the same
    // pattern, so a lasting one would redirect again instead of letting the second request reach
    // the normal answer.
    f.services.misbehave(ServiceBase::Api, "GET", "/v1/link/{}", redirect_to("/v1/link/link-1"));
    auto same = f.run(link_fetch_status(f.ctx, f.config(), "moved"));
    ASSERT_TRUE(same.ok()) << failure_text(same);
    // Two requests prove that the redirect was followed, and the size is asserted before the
    // second entry is indexed.
    ASSERT_EQ(f.api().size(), 2u);
    EXPECT_EQ(f.api()[1].header("authorization"), "Bearer " + std::string(test::kDefaultSessionToken));

    // The same path, now on the directory's base URL, which is a different origin from the API's.
    f.services.misbehave(ServiceBase::Api, "GET", "/v1/link/{}",
                         redirect_to(f.services.directory_base_url() + "/v1/link/link-1"));
    // The redirect is still followed, as the directory's own log shows below; it is the
    // authorization header that is left behind, not the request.
    auto other = f.run(link_fetch_status(f.ctx, f.config(), "moved"));
    EXPECT_EQ(failure_text(other), "recipient not found in the directory");
    ASSERT_EQ(f.directory().size(), 1u);
    EXPECT_EQ(f.directory()[0].target, "/v1/link/link-1");
    EXPECT_EQ(f.directory()[0].header("authorization"), std::nullopt) << "the token crossed to another origin";
}

TEST(DirectoryTransport, RedirectsThatAreRefused) {
    DirectoryFixture f(true);
    // The second location names the loopback host, so it is its scheme that has to get it refused.
    const std::pair<FakeReply, std::string> cases[] = {
        {redirect_to("http://directory.example/v1/link/link-1"),
         "connection to the directory: redirect to a URL that is not allowed"},
        {redirect_to("ftp://127.0.0.1/x"), "connection to the directory: redirect to a URL that is not allowed"},
    };
    for (const auto& [reply, text] : cases) {
        f.services.misbehave(ServiceBase::Api, "GET", "/v1/link/{}", reply);
        auto r = f.run(link_fetch_status(f.ctx, f.config(), "moved"));
        EXPECT_EQ(failure_text(r), text);
    }
    // The target matches the pattern, so each hop takes another of the 11 planned replies. The
    // first request and ten followed redirects use them up, and the eleventh redirect is the one
    // refused. With ten replies the last hop would get a normal answer and the limit would not
    // show.
    f.services.misbehave(ServiceBase::Api, "GET", "/v1/link/{}", redirect_to("/v1/link/again"), 11);
    EXPECT_EQ(failure_text(f.run(link_fetch_status(f.ctx, f.config(), "loop"))),
              "connection to the directory: too many redirects");
    // Each refused redirect above cost one API request, hence the 2, and the loop adds its 11.
    EXPECT_EQ(f.api().size(), 2u + 11u) << "ten hops followed";
}

TEST(DirectoryTransport, AReplySlowerThanTheLimitIsAConnectionFailure) {
    const FakeReply slow[] = {
        FakeReply{200, {}, R"({"email":"a","verified":true})", 60s},
        FakeReply{200, {}, R"({"email":"a","verified":true})", 0s, "OK", false, 2s},
    };
    for (const auto& reply : slow) {
        // A fresh fixture for each reply, because the waits below count one pending timer and one
        // logged request from zero.
        DirectoryFixture f;
        f.services.misbehave(ServiceBase::Directory, "POST", "/v1/account/verify", reply);
        auto pending = f.start(directory_submit_verification(f.ctx, f.services.directory_base_url(), "a", "1"));
        // The client's timer must be registered before the manual clock moves, or the advance
        // could pass unseen and the request would not time out.
        ASSERT_TRUE(f.clock.await_pending_waits([](std::size_t n) { return n == 1; }));
        // The request must also have reached the service, so that the time runs out while waiting
        // for the reply and not while connecting.
        ASSERT_TRUE(corvane_test::wait_until([&] { return f.directory().size() == 1; }, velta::test::kPatience));
        f.clock.advance(14s);
        // The 200 ms are real time, a chance for a timeout that fires too early to show itself. At
        // 14 s on the manual clock the call must still be pending, and one more second ends it,
        // which puts the limit at 15 s.
        EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);
        f.clock.advance(1s);
        auto r = *pending.get();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.failure().message, "connection to the directory: operation timed out");
        // Set for both slow replies, as it is for a connection the service drops.
        EXPECT_TRUE(r.failure().before_reply);
    }
}

TEST(DirectoryTransport, CutAndOversizedReplies) {
    DirectoryFixture f;
    FakeReply hang_up;
    hang_up.hang_up = true;
    f.services.misbehave(ServiceBase::Directory, "POST", "/v1/account/verify", hang_up);
    auto cut = f.run(directory_submit_verification(f.ctx, f.services.directory_base_url(), "a", "1"));
    ASSERT_FALSE(cut.ok());
    // A prefix test: the rest of the text describes the transport's own error and is left open.
    EXPECT_EQ(cut.failure().message.rfind("connection to the directory: ", 0), 0u) << cut.failure().message;
    EXPECT_TRUE(cut.failure().before_reply);

    // Over the cap a success cannot be read; an error page is still its status.
    const std::string big(1024 * 1024 + 1, 'x');
    // The body is one byte over 1 MiB, 1048577 bytes. With status 200 the missing body is the
    // failure itself; with 502 the status is still reported, and nothing follows the colon because
    // no message could be taken from the page.
    const std::pair<int, const char*> oversized[] = {
        {200, "unreadable directory response: response body too large"}, {502, "directory (502 Bad Gateway): "}};
    for (const auto& [status, text] : oversized) {
        f.services.misbehave(ServiceBase::Directory, "POST", "/v1/account/verify", json_reply(status, big));
        EXPECT_EQ(failure_text(f.run(directory_submit_verification(f.ctx, f.services.directory_base_url(), "a", "1"))),
                  text);
    }
}

}  // namespace
}  // namespace velta::veltatransfer

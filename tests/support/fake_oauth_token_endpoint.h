#pragma once
// Google's and Microsoft's token endpoints, scripted, over HTTPS with the
// test CA on localhost. They record every posted form with its field order
// and answer with the reply set last (success by default).

#include <string>
#include <utility>
#include <vector>

#include "support/fake_http_server.h"

namespace velta::test {

using PostedForm = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded decoded, pairs in order.
PostedForm decode_form(const std::string& body);

class FakeOAuthTokenEndpoint {
public:
    // `path`: "/token" (Google) or "/common/oauth2/v2.0/token" (Microsoft).
    explicit FakeOAuthTokenEndpoint(std::string path);

    std::string url() const;
    void reply(FakeReply r);
    std::vector<PostedForm> forms() const;
    std::size_t request_count() const { return server_.request_count(); }
    std::vector<SeenRequest> requests() const { return server_.requests(); }

    // A 200 reply with this JSON body.
    static FakeReply json(std::string body, int status = 200);

private:
    std::string path_;
    std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
    std::shared_ptr<FakeReply> next_ = std::make_shared<FakeReply>();
    FakeHttpServer server_;
};

inline FakeOAuthTokenEndpoint fake_oauth_google() { return FakeOAuthTokenEndpoint("/token"); }

}  // namespace velta::test

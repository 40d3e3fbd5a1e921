#pragma once
// The mail API's "/v1/autoconfig/" + domain, scripted: the auto-configuration
// route of the API base of the maker's services stand-in, over plain http on
// 127.0.0.1 (the URL rules allow loopback http) or HTTPS with the test CA.
// It answers with the reply set last and records the request targets.

#include <string>
#include <vector>

#include "support/fake_http_server.h"
#include "support/fake_maker_services.h"

namespace velta::test {

class FakeMailApi {
public:
    explicit FakeMailApi(bool tls = false);

    std::string base_url() const { return services_.api_base_url(); }
    void reply(FakeReply r);
    std::vector<std::string> targets() const;
    std::vector<SeenRequest> requests() const { return services_.requests(ServiceBase::Api); }

    // Canned replies.
    static FakeReply found(std::string source = "ispdb");
    static FakeReply not_found(std::vector<std::string> trace);
    static FakeReply pop3_only();
    static FakeReply without_smtp();
    static FakeReply status(int code);
    static FakeReply no_content();
    static FakeReply oversized(std::size_t bytes);
    static FakeReply slow(std::chrono::milliseconds delay);

private:
    FakeMakerServices services_;
};

}  // namespace velta::test

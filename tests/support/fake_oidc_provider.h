#pragma once
// The maker's identity provider as the update plugin meets it, on plain
// HTTP at 127.0.0.1: OpenID discovery under the issuer, an authorization
// endpoint that plays the consent and sends the browser back to the
// redirect address with a code and the state, and a token endpoint with the
// authorization_code grant (code, client, redirect address and PKCE verifier
// checked) and the refresh_token grant. Replies can be scripted.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_http_server.h"
#include "support/fake_oauth_token_endpoint.h"

namespace velta::test {

struct OidcScript {
    std::string client_id = "corvane-test-client";
    bool deny = false;                    // the consent answers error=access_denied
    bool rotate_refresh = true;           // refresh replies carry a new refresh token
    std::string expires_in = "3600";      // JSON text; empty: absent
    std::optional<FakeReply> token_reply; // answers every token request instead
    std::optional<FakeReply> discovery_reply;
};

class FakeOidcProvider {
public:
    FakeOidcProvider();

    // With a trailing slash, as the shipped configuration writes it.
    std::string issuer() const;
    std::string token_url() const;
    void script(OidcScript s);
    // A refresh token the refresh grant accepts, as if issued earlier.
    void accept_refresh(const std::string& token);

    std::vector<PostedForm> authorizations() const;
    std::vector<PostedForm> token_forms() const;
    std::size_t request_count() const { return server_.request_count(); }
    std::vector<SeenRequest> requests() const { return server_.requests(); }

private:
    FakeReply handle(const SeenRequest& r);
    FakeReply token(const PostedForm& form);

    struct Grant {
        std::string redirect_uri, challenge;
    };
    mutable std::mutex mu_;
    OidcScript script_;
    std::vector<PostedForm> authorizations_;
    std::vector<PostedForm> token_forms_;
    std::map<std::string, Grant> codes_;
    std::map<std::string, bool> refresh_tokens_;
    int next_ = 1;
    FakeHttpServer server_;
};

// The update server's device registration: POST
// /api/v1/projects/{project}/channels/{channel}/devices answers the reply set.
class FakeDevicesEndpoint {
public:
    FakeDevicesEndpoint();
    std::string base_url() const { return server_.base_url(); }
    void reply(FakeReply r);
    std::vector<SeenRequest> requests() const { return server_.requests(); }

private:
    std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
    std::shared_ptr<FakeReply> next_ = std::make_shared<FakeReply>();
    FakeHttpServer server_;
};

}  // namespace velta::test

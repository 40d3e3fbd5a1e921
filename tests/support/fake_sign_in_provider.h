#pragma once
// Google's and Microsoft's sign-in as the client meets them, over HTTPS on
// 127.0.0.1 with the test CA: the authorization endpoint plays the consent
// screen and sends the browser to the redirect address with a code and the
// state (or an error); the token endpoints check the code, the client, the
// redirect address and the PKCE verifier against the challenge, and issue
// access, refresh and id tokens; a refresh grant gives a new access token.
// Access tokens come from `mint`, so the mail servers' introspection can
// accept them.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_http_server.h"
#include "support/fake_oauth_token_endpoint.h"

namespace velta::test {

struct SignInScript {
    enum class Consent { Grant, Deny, WrongState, NoCode };
    Consent consent = Consent::Grant;
    std::string denial = "access_denied";  // the redirect's error when consent is Deny
    std::string token_refusal;             // non-empty: the token endpoint refuses the code with it
    std::string email;                 // the signed-in user
    bool access_token = true;
    bool refresh_token = true;
    bool id_token = true;
    std::string email_verified = "true";  // JSON text of the claim; empty: absent
    std::string picture;                  // empty: no claim
    std::string expires_in = "3600";      // JSON text of the reply's member
    bool mail_accepts_token = true;       // false: an access token nobody knows
};

class FakeSignInProvider {
public:
    using Mint = std::function<std::string(const std::string& user)>;
    explicit FakeSignInProvider(Mint mint);

    std::string authorize_url() const;
    std::string google_token_url() const;
    std::string microsoft_token_url() const;

    void script(SignInScript s);
    // Query parameters of every authorization request, in order.
    std::vector<PostedForm> authorizations() const;
    // Forms posted to the token endpoints, in order.
    std::vector<PostedForm> token_forms() const;
    int refreshes() const;
    // Every access token handed out so far.
    std::vector<std::string> access_tokens() const;

    // An unsigned JWT carrying `payload_json`.
    static std::string jwt(const std::string& payload_json);

private:
    FakeReply handle(const SeenRequest& r);
    FakeReply authorize(const std::string& query);
    FakeReply token(const std::string& body);

    struct Grant {
        std::string client_id, redirect_uri, challenge, email;
    };
    Mint mint_;
    mutable std::mutex mu_;
    SignInScript script_;
    std::vector<PostedForm> authorizations_;
    std::vector<PostedForm> token_forms_;
    std::map<std::string, Grant> codes_;
    std::map<std::string, std::string> refresh_tokens_;  // token to email
    std::vector<std::string> access_tokens_;
    int refreshes_ = 0;
    int next_ = 1;
    FakeHttpServer server_;
};

}  // namespace velta::test

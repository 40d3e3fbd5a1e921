/*
 * Plays an OpenID provider by routing requests on their path to discovery, authorization or the
 * token exchange. Authorization stores a code with its redirect address and PKCE challenge, and
 * token() later checks a posted code against that entry and issues tokens. The script, the
 * recorded forms and the issued codes and tokens are shared between the server's handler and the
 * test under mu_. A second, smaller endpoint gives one scripted reply to whatever it is asked.
 */
#include "support/fake_oidc_provider.h"

#include "oauth/pkce.h"

namespace velta::test {

namespace {

constexpr std::string_view kIssuerPath = "/application/o/zav/";

// Null means the field is absent, which differs from present but empty. The first match wins, and
// the pointer is good while the form lives.
const std::string* field(const PostedForm& form, std::string_view name) {
    for (const auto& [n, v] : form)
        if (n == name) return &v;
    return nullptr;
}

FakeReply oidc_json_reply(int status, std::string body) {
    return FakeReply{status, {{"Content-Type", "application/json"}}, std::move(body),
                     std::chrono::milliseconds(0), status == 200 ? "OK" : "Bad Request"};
}

}  // namespace

// The handler reaches back through this, which stays valid because the mutex member makes the
// class neither copyable nor movable. server_ is declared last, so the state it uses is built
// before it and destroyed after it.
FakeOidcProvider::FakeOidcProvider() : server_([this](const SeenRequest& r) { return handle(r); }) {}

std::string FakeOidcProvider::issuer() const { return server_.base_url() + std::string(kIssuerPath); }
std::string FakeOidcProvider::token_url() const { return server_.base_url() + "/application/o/token/"; }

void FakeOidcProvider::script(OidcScript s) {
    std::lock_guard lock(mu_);
    script_ = std::move(s);
}

void FakeOidcProvider::accept_refresh(const std::string& token) {
    std::lock_guard lock(mu_);
    refresh_tokens_[token] = true;
}

std::vector<PostedForm> FakeOidcProvider::authorizations() const {
    std::lock_guard lock(mu_);
    return authorizations_;
}

std::vector<PostedForm> FakeOidcProvider::token_forms() const {
    std::lock_guard lock(mu_);
    return token_forms_;
}

FakeReply FakeOidcProvider::handle(const SeenRequest& r) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (path == std::string(kIssuerPath) + ".well-known/openid-configuration") {
        std::lock_guard lock(mu_);
        if (script_.discovery_reply) return *script_.discovery_reply;
        return oidc_json_reply(200, "{\"issuer\":\"" + issuer() + "\",\"authorization_endpoint\":\"" +
                                   server_.base_url() + "/application/o/authorize/\",\"token_endpoint\":\"" +
                                   token_url() + "\",\"jwks_uri\":\"" + server_.base_url() + "/jwks\"}");
    }
    if (path == "/application/o/authorize/") {
        const auto q = r.target.find('?');
        PostedForm query = decode_form(q == std::string::npos ? std::string() : r.target.substr(q + 1));
        std::lock_guard lock(mu_);
        // Recorded ahead of the checks, so authorizations() also shows requests that are refused.
        authorizations_.push_back(query);
        const std::string* redirect = field(query, "redirect_uri");
        const std::string* state = field(query, "state");
        const std::string* challenge = field(query, "code_challenge");
        if (!redirect || !state || !challenge) return oidc_json_reply(400, "{\"error\":\"invalid_request\"}");
        std::string location = *redirect + "?";
        if (script_.deny) {
            location += "error=access_denied&state=" + *state;
        } else {
            // Codes and tokens draw on the same counter: on a new provider the first consent gives
            // "code-1", and exchanging it gives "access-2" and "refresh-2".
            const std::string code = "code-" + std::to_string(next_++);
            codes_[code] = Grant{*redirect, *challenge};
            location += "code=" + code + "&state=" + *state;
        }
        return FakeReply{302, {{"Location", location}}, "", std::chrono::milliseconds(0), "Found"};
    }
    // token() takes mu_ itself, and the mutex is not recursive, so no lock may be held here.
    if (path == "/application/o/token/" && r.method == "POST") return token(decode_form(r.body));
    return FakeReply{404, {}, "", std::chrono::milliseconds(0), "Not Found"};
}

FakeReply FakeOidcProvider::token(const PostedForm& form) {
    std::lock_guard lock(mu_);
    token_forms_.push_back(form);
    // A scripted reply skips the client and grant checks and uses up no code; the form is already
    // recorded.
    if (script_.token_reply) return *script_.token_reply;
    const std::string* grant = field(form, "grant_type");
    const std::string* client = field(form, "client_id");
    if (!grant || !client || *client != script_.client_id) return oidc_json_reply(400, "{\"error\":\"invalid_client\"}");
    bool with_refresh = true;
    if (*grant == "authorization_code") {
        const std::string* code = field(form, "code");
        const std::string* redirect = field(form, "redirect_uri");
        const std::string* verifier = field(form, "code_verifier");
        auto it = code ? codes_.find(*code) : codes_.end();
        // The lookup result is tested first because the later comparisons read the entry. The
        // verifier must produce the challenge stored at authorization. A failed attempt leaves the
        // code in place; a successful one erases it, so a code works once.
        if (it == codes_.end() || !redirect || !verifier || *redirect != it->second.redirect_uri ||
            oauth::s256_challenge(*verifier) != it->second.challenge)
            return oidc_json_reply(400, "{\"error\":\"invalid_grant\"}");
        codes_.erase(it);
    } else if (*grant == "refresh_token") {
        const std::string* refresh = field(form, "refresh_token");
        if (!refresh || !refresh_tokens_.count(*refresh)) return oidc_json_reply(400, "{\"error\":\"invalid_grant\"}");
        // Without rotation the answer carries no refresh token. The token presented stays accepted
        // in both cases.
        with_refresh = script_.rotate_refresh;
    } else {
        return oidc_json_reply(400, "{\"error\":\"unsupported_grant_type\"}");
    }
    const int n = next_++;
    std::string body = "{\"access_token\":\"access-" + std::to_string(n) + "\",\"token_type\":\"Bearer\"";
    if (with_refresh) {
        const std::string refresh = "refresh-" + std::to_string(n);
        refresh_tokens_[refresh] = true;
        body += ",\"refresh_token\":\"" + refresh + "\"";
    }
    // Inserted as raw JSON text, so the script can choose a number, a quoted string or something
    // malformed.
    if (!script_.expires_in.empty()) body += ",\"expires_in\":" + script_.expires_in;
    return oidc_json_reply(200, body + "}");
}

// The handler shares the lock and the reply by pointer, and reply() fills in the default under
// that lock.
FakeDevicesEndpoint::FakeDevicesEndpoint()
    : server_([mu = mu_, next = next_](const SeenRequest&) {
          std::lock_guard lock(*mu);
          return *next;
      }) {
    reply(FakeReply{200, {{"Content-Type", "application/json"}}, "{\"token\":\"device-token\"}"});
}

void FakeDevicesEndpoint::reply(FakeReply r) {
    std::lock_guard lock(*mu_);
    *next_ = std::move(r);
}

}  // namespace velta::test

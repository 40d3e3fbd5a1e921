/*
 * Plays an OAuth code flow with PKCE from a script, keeping its state in maps and lists under one
 * mutex. handle() routes by method and path. authorize() stores a Grant under a new code and sends
 * that code back in a redirect; token() trades the code once, or a refresh token repeatedly, for
 * tokens. The script is read when a request arrives, so a test sets it before the step it should
 * affect. One counter, next_, numbers codes, refresh tokens and unknown access tokens.
 */
#include "support/fake_sign_in_provider.h"

#include <openssl/evp.h>

#include <array>

#include "support/test_ca.h"

namespace velta::test {

namespace {

// EVP_EncodeBlock writes padded base64 and a closing NUL, hence the extra byte in the buffer. For
// a 32-byte digest that is 4 * 11 + 1 = 45 bytes, of which 44 are text; dropping the one '='
// leaves 43.
std::string b64url(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

// The challenge is the base64url of the raw digest bytes, not of their hex form. Only the first
// len bytes of d are encoded, since the array is sized for the longest digest.
std::string s256(const std::string& verifier) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> d{};
    unsigned len = 0;
    EVP_Digest(verifier.data(), verifier.size(), d.data(), &len, EVP_sha256(), nullptr);
    return b64url(std::string_view(reinterpret_cast<const char*>(d.data()), len));
}

// Gives the first value under the name. A missing field and an empty one both come back as empty
// text, so callers treat them alike.
std::string get(const PostedForm& f, const std::string& name) {
    for (const auto& [k, v] : f)
        if (k == name) return v;
    return {};
}

std::string form_escape(const std::string& s) {
    std::string out;
    // unsigned char matters here: a negative char is not a valid argument to isalnum and would
    // print as more than two hex digits. A space becomes %20, which fills buf with three
    // characters and the NUL.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

FakeReply redirect_to(const std::string& location) {
    FakeReply r;
    r.status = 302;
    r.reason = "Found";
    r.headers = {{"Location", location}};
    return r;
}

// The error goes into the JSON unescaped, so it has to be free of quotes and backslashes.
FakeReply refusal(const std::string& error) {
    return FakeOAuthTokenEndpoint::json(R"({"error":")" + error + R"("})", 400);
}

}  // namespace

// server_ is declared last in the class, so the lock, script and maps its handler uses are built
// before it and destroyed after it.
FakeSignInProvider::FakeSignInProvider(Mint mint)
    : mint_(std::move(mint)),
      server_([this](const SeenRequest& r) { return handle(r); },
              FakeHttpServer::Tls{test_certificates().server_cert_file, test_certificates().server_key_file}) {}

std::string FakeSignInProvider::authorize_url() const { return server_.base_url() + "/authorize"; }
std::string FakeSignInProvider::google_token_url() const { return server_.base_url() + "/token"; }
std::string FakeSignInProvider::microsoft_token_url() const { return server_.base_url() + "/common/oauth2/v2.0/token"; }

void FakeSignInProvider::script(SignInScript s) {
    std::lock_guard lock(mu_);
    script_ = std::move(s);
}

std::vector<PostedForm> FakeSignInProvider::authorizations() const {
    std::lock_guard lock(mu_);
    return authorizations_;
}
std::vector<PostedForm> FakeSignInProvider::token_forms() const {
    std::lock_guard lock(mu_);
    return token_forms_;
}
int FakeSignInProvider::refreshes() const {
    std::lock_guard lock(mu_);
    return refreshes_;
}
std::vector<std::string> FakeSignInProvider::access_tokens() const {
    std::lock_guard lock(mu_);
    return access_tokens_;
}

// The last part is fixed text, not computed from the header or payload.
std::string FakeSignInProvider::jwt(const std::string& payload_json) {
    return b64url(R"({"alg":"none","typ":"JWT"})") + "." + b64url(payload_json) + ".c2ln";
}

// Takes no lock itself: authorize() and token() each lock mu_, which is not recursive. The query
// is cut off before the path is compared.
FakeReply FakeSignInProvider::handle(const SeenRequest& r) {
    const auto q = r.target.find('?');
    const std::string path = r.target.substr(0, q);
    if (r.method == "GET" && path == "/authorize") return authorize(q == std::string::npos ? "" : r.target.substr(q + 1));
    if (r.method == "POST" && (path == "/token" || path == "/common/oauth2/v2.0/token")) return token(r.body);
    FakeReply nf;
    nf.status = 404;
    nf.reason = "Not Found";
    return nf;
}

FakeReply FakeSignInProvider::authorize(const std::string& query) {
    std::lock_guard lock(mu_);
    PostedForm params = decode_form(query);
    // Recorded before the checks, so refused requests are listed too.
    authorizations_.push_back(params);
    const std::string redirect = get(params, "redirect_uri");
    const std::string state = get(params, "state");
    // Refused with a plain 400 rather than a redirect. A missing code_challenge passes here but
    // fails later in token(), because s256() never gives empty text.
    if (redirect.empty() || get(params, "response_type") != "code" || get(params, "code_challenge_method") != "S256")
        return refusal("invalid_request");
    switch (script_.consent) {
        case SignInScript::Consent::Deny:
            // The "/?" is added here, so the redirect address must come without a trailing slash
            // or a query of its own.
            return redirect_to(redirect + "/?error=" + form_escape(script_.denial) +
                               "&error_description=The+user+said+no&state=" + form_escape(state));
        case SignInScript::Consent::NoCode: return redirect_to(redirect + "/?state=" + form_escape(state));
        case SignInScript::Consent::WrongState:
            // The added "x" makes the state differ whatever the client sent. The code is not in
            // codes_, so redeeming it gives invalid_grant.
            return redirect_to(redirect + "/?code=never-used&state=" + form_escape(state + "x"));
        case SignInScript::Consent::Grant: break;
    }
    const std::string code = "code-" + std::to_string(next_++);
    // Ties the code to this request's client, redirect address and challenge. The email is fixed
    // here as well: a script set between the two steps changes the token reply but not the user.
    codes_[code] = Grant{get(params, "client_id"), redirect, get(params, "code_challenge"), script_.email};
    return redirect_to(redirect + "/?code=" + code + "&state=" + form_escape(state) + "&scope=granted");
}

FakeReply FakeSignInProvider::token(const std::string& body) {
    std::lock_guard lock(mu_);
    PostedForm form = decode_form(body);
    token_forms_.push_back(form);
    const std::string grant = get(form, "grant_type");
    std::string email;
    if (grant == "authorization_code") {
        auto it = codes_.find(get(form, "code"));
        if (it == codes_.end()) return refusal("invalid_grant");
        // Comes before the erase, so a scripted refusal does not spend the code and the client can
        // try it again.
        if (!script_.token_refusal.empty()) return refusal(script_.token_refusal);
        // Copied because the erase invalidates the iterator. The erase precedes the three checks
        // below, so a wrong client, redirect address or verifier also uses up the code.
        const Grant g = it->second;
        codes_.erase(it);  // a code is good once
        if (g.client_id != get(form, "client_id")) return refusal("invalid_client");
        if (g.redirect_uri != get(form, "redirect_uri")) return refusal("invalid_grant");
        if (s256(get(form, "code_verifier")) != g.challenge) return refusal("invalid_grant");
        email = g.email;
    } else if (grant == "refresh_token") {
        // The refresh token stays valid and the reply brings no new one. This branch ignores the
        // script, so the access token comes from mint_ even when mail_accepts_token is false.
        auto it = refresh_tokens_.find(get(form, "refresh_token"));
        if (it == refresh_tokens_.end()) return refusal("invalid_grant");
        email = it->second;
        ++refreshes_;
        // mint_ runs with mu_ held and must not call back into a method of this object that locks.
        const std::string access = mint_(email);
        access_tokens_.push_back(access);
        return FakeOAuthTokenEndpoint::json(R"({"access_token":")" + access + R"(","expires_in":3600})");
    } else {
        return refusal("unsupported_grant_type");
    }

    const std::string access = script_.mail_accepts_token ? mint_(email) : "unknown-" + std::to_string(next_++);
    // Listed even when the script leaves the access token out of the reply.
    access_tokens_.push_back(access);
    std::string reply = R"({"token_type":"Bearer")";
    if (script_.access_token) reply += R"(,"access_token":")" + access + "\"";
    // Inserted as raw JSON, so a script can send a number, a quoted string or another type.
    // email_verified below works the same way, while picture is put in quotes.
    if (!script_.expires_in.empty()) reply += R"(,"expires_in":)" + script_.expires_in;
    if (script_.refresh_token) {
        const std::string refresh = "refresh-" + std::to_string(next_++);
        refresh_tokens_[refresh] = email;
        reply += R"(,"refresh_token":")" + refresh + "\"";
    }
    if (script_.id_token) {
        std::string claims = R"({"iss":"https://issuer.test","sub":"1","email":")" + email + "\"";
        claims += R"(,"preferred_username":")" + email + "\"";
        if (!script_.email_verified.empty()) claims += R"(,"email_verified":)" + script_.email_verified;
        if (!script_.picture.empty()) claims += R"(,"picture":")" + script_.picture + "\"";
        claims += "}";
        reply += R"(,"id_token":")" + jwt(claims) + "\"";
    }
    reply += "}";
    return FakeOAuthTokenEndpoint::json(reply);
}

}  // namespace velta::test

/*
 * Answers HTTPS requests with one scripted reply and turns the bodies received back into ordered
 * form fields. reply() and the server's handler share that reply under a mutex, and it stays in
 * force until replaced. forms() decodes the server's record anew on each call.
 */
#include "support/fake_oauth_token_endpoint.h"

#include "support/test_ca.h"

namespace velta::test {

namespace {

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

// Splits at '&' and '=' before decoding, so an encoded "%26" stays inside its value. "a=1&b" gives
// ("a","1") and ("b",""); an empty body gives no pairs.
PostedForm decode_form(const std::string& body) {
    PostedForm form;
    std::size_t at = 0;
    while (at <= body.size() && !body.empty()) {
        auto amp = body.find('&', at);
        std::string_view pair(body.data() + at, (amp == std::string::npos ? body.size() : amp) - at);
        auto eq = pair.find('=');
        form.emplace_back(percent_decode(pair.substr(0, eq)),
                          eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1)));
        if (amp == std::string::npos) break;
        at = amp + 1;
    }
    return form;
}

// The handler holds its own shared pointers to the lock and the reply instead of a pointer to this
// object. Both members are declared ahead of server_, so they exist when the handler copies them.
FakeOAuthTokenEndpoint::FakeOAuthTokenEndpoint(std::string path)
    : path_(std::move(path)),
      server_(
          [mu = mu_, next = next_](const SeenRequest&) {
              std::lock_guard lock(*mu);
              return *next;
          },
          FakeHttpServer::Tls{test_certificates().server_cert_file, test_certificates().server_key_file}) {
    *next_ = json(R"({"access_token":"fresh-access","expires_in":3600})");
}

std::string FakeOAuthTokenEndpoint::url() const { return server_.base_url("localhost") + path_; }

void FakeOAuthTokenEndpoint::reply(FakeReply r) {
    std::lock_guard lock(*mu_);
    *next_ = std::move(r);
}

std::vector<PostedForm> FakeOAuthTokenEndpoint::forms() const {
    std::vector<PostedForm> out;
    for (const auto& r : server_.requests()) out.push_back(decode_form(r.body));
    return out;
}

FakeReply FakeOAuthTokenEndpoint::json(std::string body, int status) {
    return FakeReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

}  // namespace velta::test

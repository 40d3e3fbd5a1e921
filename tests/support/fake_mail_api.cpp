#include "support/fake_mail_api.h"

#include "support/test_ca.h"

namespace velta::test {

namespace {

FakeReply json_reply(std::string body) { return FakeReply{200, {{"Content-Type", "application/json"}}, std::move(body)}; }

std::optional<FakeHttpServer::Tls> tls_of(bool tls) {
    if (!tls) return std::nullopt;
    return FakeHttpServer::Tls{test_certificates().server_cert_file, test_certificates().server_key_file};
}

}  // namespace

FakeMailApi::FakeMailApi(bool tls)
    : server_(
          [mu = mu_, next = next_](const SeenRequest&) {
              std::lock_guard lock(*mu);
              return *next;
          },
          tls_of(tls)) {
    *next_ = found();
}

void FakeMailApi::reply(FakeReply r) {
    std::lock_guard lock(*mu_);
    *next_ = std::move(r);
}

std::vector<std::string> FakeMailApi::targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.target);
    return out;
}

FakeReply FakeMailApi::found(std::string source) {
    return json_reply(R"({"domain":"example.org","oidc":{"issuer":"https://ACCOUNTS.google.com/o","scopes":"mail"},)"
                      R"("imap":[{"protocol":"imap","host":"imap.example.org","port":993,"security":"SSL","auth":"password"},)"
                      R"({"protocol":"imap","host":"second.example.org","port":143,"security":"starttls","auth":"password"}],)"
                      R"("smtp":[{"protocol":"smtp","host":"smtp.example.org","port":587,"security":"STARTTLS","auth":"password"}],)"
                      R"("source":")" + source + R"(","status":"found","trace":["looked up MX","found in registry"],"extra":{"x":[1]}})");
}

FakeReply FakeMailApi::not_found(std::vector<std::string> trace) {
    std::string t;
    for (const auto& line : trace) t += (t.empty() ? "\"" : ",\"") + line + "\"";
    return json_reply(R"({"domain":"example.org","source":"none","status":"not_found","trace":[)" + t + "]}");
}

FakeReply FakeMailApi::pop3_only() {
    return json_reply(R"({"domain":"example.org","imap":[],"pop3":[{"protocol":"pop3","host":"pop.example.org","port":995,"security":"tls","auth":"password"}],)"
                      R"("smtp":[{"protocol":"smtp","host":"smtp.example.org","port":465,"security":"plain","auth":"password"}],)"
                      R"("source":"guess","status":"found"})");
}

FakeReply FakeMailApi::without_smtp() {
    return json_reply(R"({"domain":"example.org","imap":[{"protocol":"imap","host":"imap.example.org","port":993,"security":"ssl","auth":"password"}],)"
                      R"("smtp":[],"source":"ispdb","status":"found"})");
}

FakeReply FakeMailApi::status(int code) { return FakeReply{code, {}, R"({"error":"rate"})", {}, "Status"}; }

FakeReply FakeMailApi::no_content() { return FakeReply{204, {}, "", {}, "No Content"}; }

FakeReply FakeMailApi::oversized(std::size_t bytes) {
    std::string body = R"({"domain":"example.org","source":"s","status":"found","trace":[")" + std::string(bytes, 'x') + "\"]}";
    return json_reply(std::move(body));
}

FakeReply FakeMailApi::slow(std::chrono::milliseconds delay) {
    FakeReply r = found();
    r.delay = delay;
    return r;
}

}  // namespace velta::test

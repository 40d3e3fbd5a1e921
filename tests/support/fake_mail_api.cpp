#include "support/fake_mail_api.h"

namespace velta::test {

namespace {

FakeReply autoconfig_reply(std::string body) { return FakeReply{200, {{"Content-Type", "application/json"}}, std::move(body)}; }

}  // namespace

FakeMailApi::FakeMailApi(bool tls) : services_(tls) {}

void FakeMailApi::reply(FakeReply r) {
    services_.with_model([&](FakeServicesModel& m) { m.autoconfig = std::move(r); });
}

std::vector<std::string> FakeMailApi::targets() const {
    std::vector<std::string> out;
    for (const auto& r : services_.requests(ServiceBase::Api)) out.push_back(r.target);
    return out;
}

FakeReply FakeMailApi::found(std::string source) {
    // Mixed-case issuer and security values, a second IMAP entry and an extra member exercise a
    // tolerant reader. The source is spliced in unescaped, so it must not contain quotes or
    // backslashes.
    return autoconfig_reply(R"({"domain":"example.org","oidc":{"issuer":"https://ACCOUNTS.google.com/o","scopes":"mail"},)"
                      R"("imap":[{"protocol":"imap","host":"imap.example.org","port":993,"security":"SSL","auth":"password"},)"
                      R"({"protocol":"imap","host":"second.example.org","port":143,"security":"starttls","auth":"password"}],)"
                      R"("smtp":[{"protocol":"smtp","host":"smtp.example.org","port":587,"security":"STARTTLS","auth":"password"}],)"
                      R"("source":")" + source + R"(","status":"found","trace":["looked up MX","found in registry"],"extra":{"x":[1]}})");
}

FakeReply FakeMailApi::not_found(std::vector<std::string> trace) {
    std::string t;
    // The comma goes before each line but the first: a and b give "a","b", and an empty trace
    // gives [].
    for (const auto& line : trace) t += (t.empty() ? "\"" : ",\"") + line + "\"";
    return autoconfig_reply(R"({"domain":"example.org","source":"none","status":"not_found","trace":[)" + t + "]}");
}

FakeReply FakeMailApi::pop3_only() {
    return autoconfig_reply(R"({"domain":"example.org","imap":[],"pop3":[{"protocol":"pop3","host":"pop.example.org","port":995,"security":"tls","auth":"password"}],)"
                      R"("smtp":[{"protocol":"smtp","host":"smtp.example.org","port":465,"security":"plain","auth":"password"}],)"
                      R"("source":"guess","status":"found"})");
}

FakeReply FakeMailApi::without_smtp() {
    return autoconfig_reply(R"({"domain":"example.org","imap":[{"protocol":"imap","host":"imap.example.org","port":993,"security":"ssl","auth":"password"}],)"
                      R"("smtp":[],"source":"ispdb","status":"found"})");
}

FakeReply FakeMailApi::status(int code) { return FakeReply{code, {}, R"({"error":"rate"})", {}, "Status"}; }

FakeReply FakeMailApi::no_content() { return FakeReply{204, {}, "", {}, "No Content"}; }

FakeReply FakeMailApi::oversized(std::size_t bytes) {
    // The padding alone is `bytes` long, so the whole body is somewhat longer than that.
    std::string body = R"({"domain":"example.org","source":"s","status":"found","trace":[")" + std::string(bytes, 'x') + "\"]}";
    return autoconfig_reply(std::move(body));
}

FakeReply FakeMailApi::slow(std::chrono::milliseconds delay) {
    FakeReply r = found();
    r.delay = delay;
    return r;
}

}  // namespace velta::test

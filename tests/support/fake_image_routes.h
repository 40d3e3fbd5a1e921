#pragma once
// The mail API's health, usage, token-issuer and image-proxy routes on the
// stand-in for the maker's services:
//   GET  /health          the scripted reply ({"version": …} by default)
//   GET  /v1/usage        bearer required (the API key below or a session)
//   GET  /v1/tokens/key   the week's RSASSA-PSS issuer key
//   POST /v1/tokens       bearer required; signs every blinded message with
//                         the raw private operation, or as scripted
//   GET  /v1/img?u=…      the registered pictures; "PrivateToken token=…"
//                         verified against the issuer key (spent, invalid or
//                         expired tokens refused), "Bearer …" counted
//                         against a quota
// Scripted statuses, hang-ups and HTML bodies go through misbehave(). Every
// token the proxy saw is in its requests' Authorization headers.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_maker_services.h"

namespace velta::test {

// How the issuer publishes its key.
enum class IssuerKeyForm {
    Pss,            // base64url without padding of the RSASSA-PSS SubjectPublicKeyInfo
    Padded,         // the same text ending in "="
    RsaEncryption,  // the key under rsaEncryption
    OtherKey,       // another key of the same size, same week
};

struct FakeProxyImage {
    std::string mime;  // empty: no Content-Type
    std::string bytes;
    bool tracker = false;
};

struct ImageScript {
    std::string api_key = "api-key-1";  // accepted as bearer beside the sessions
    FakeReply health = json_reply(200, R"({"version":"1.4.0"})");
    FakeReply usage = json_reply(200, R"({"images":{"used":3,"limit":1000,"resetAt":1800000000},)"
                                      R"("linkResolves":{"used":0,"limit":0,"resetAt":0,"unlimited":true}})");
    int key_bits = 2048;
    IssuerKeyForm key_form = IssuerKeyForm::Pss;
    std::optional<std::int64_t> week_start;  // none: the week of the real time
    std::uint64_t batch_max = 100;
    std::optional<std::size_t> signatures_answered;  // fewer than asked
    std::optional<std::size_t> bad_signature_at;     // this one does not verify
    std::map<std::string, FakeProxyImage> images;    // by the URL asked (u)
    int bearer_quota = 1000;                         // bearer requests served before 429
    bool tokens_unavailable = false;                 // token requests answer 503
};

class FakeImageRoutes {
public:
    explicit FakeImageRoutes(FakeMakerServices& services);

    void script(const std::function<void(ImageScript&)>& change);

    // The week the issuer signs for now.
    std::int64_t issuer_week() const;
    // Tokens the proxy accepted, and the requests it saw with a token.
    std::size_t tokens_accepted() const;
    // The Authorization header of every proxy request, in order.
    std::vector<std::string> proxy_authorizations() const;
    // The number of blinded messages of each issuance request, in order.
    std::vector<std::size_t> issuance_sizes() const;

    struct State;

private:
    FakeMakerServices& services_;
    std::shared_ptr<State> state_;
};

}  // namespace velta::test

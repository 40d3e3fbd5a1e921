#pragma once
// The maker's online services, scripted, on 127.0.0.1: one listener for the
// account service and mail API (what a test writes into "api_base_url") and
// one for the directory ("directory_base_url"), plain http or HTTPS with
// the test CA. Behind them a small model that tests seed and inspect.
//
// Every service a later feature talks to adds its routes here through
// route(); a route answers from the model, checks its own authorization
// (none, the session token, or an identity token issued for this
// directory) and answers {"error": code} when it refuses. misbehave()
// replaces the next n answers of a route with any reply: another status or
// body, a delay, a trickled body, a hang-up, an oversized body, a redirect.
// Every request is recorded per base: method, target, headers in order and
// the raw body.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/directory.h"
#include "support/fake_http_server.h"

namespace velta::test {

// {"ok": true} as JSON with status 200.
FakeReply json_reply_default();

enum class ServiceBase { Api, Directory };

struct FakeDevice {
    std::string fingerprint;
    std::string label;
};

struct FakeAddress {
    std::string email;
    bool verified = false;
    std::vector<FakeDevice> devices;
    std::string code;  // the verification code the service mailed
};

struct FakeKey {
    std::string ed25519;  // standard base64
    std::string mldsa65;
    std::vector<std::string> emails;
    std::optional<std::string> fingerprint;
    std::optional<std::string> retired_at;  // retired keys only
};

struct FakeLink {
    std::string status;
    std::optional<EphPub> eph_pub;
};

// A bundle published to the directory and the device label it came with.
struct FakePublishedKey {
    PublicBundle bundle;
    std::string label;
};

// A pairing whose envelope the sending device delivered.
struct FakeDelivery {
    PendingPairing pairing;
    Envelope envelope;
};

struct FakeAccount {
    std::string account_id;
    std::string email;
    std::string password;  // what the account service checks; opaque here
    std::vector<FakeAddress> addresses;
    std::optional<FakeKey> key;
    std::vector<FakeKey> previous_keys;
    std::optional<std::string> key_backup;
    std::vector<PendingPairing> pending_pairings;
    std::vector<FakeDelivery> deliveries;
    std::vector<std::string> expired_pairings;  // delivering to these answers "expired"
    std::map<std::string, FakeLink> links;  // by link id
    bool service_deleted = false;    // DELETE at the account service
    bool directory_deleted = false;  // DELETE at the directory
};

// A verification code the stand-in mailed: the test delivers the mail.
struct IssuedCode {
    std::string email;
    std::string code;
    std::optional<std::string> nonce;   // the request's "verifyNonce"
    std::optional<std::string> sender;  // as the reply names it
};

// The lists service's records.
struct FakeSubscriber {
    std::string id;
    std::string email;
    std::optional<std::string> name;
    std::string status = "active";  // active, unsubscribed, suppressed, pending
    std::optional<std::string> unsubscribe_url;  // none: the member is left out
    std::optional<std::string> consent_source;
    std::optional<std::string> suppress_reason;
};

struct FakeMailingList {
    std::string id;
    std::string slug;
    std::string name;
    std::string list_id;  // the List-Id header value
    std::optional<std::string> command_address;
    std::optional<std::string> sender_name;
    std::optional<std::string> reply_to;
    std::optional<std::string> sender_address;
    std::optional<std::string> suspended;  // raw JSON of the member; none leaves it out
    std::vector<FakeSubscriber> subscribers;
    std::string export_csv;  // the export's body; empty: made from the subscribers
};

struct IssuedIdentityToken {
    std::string account_id;
    std::string audience;
};

struct FakeServicesModel {
    std::vector<FakeAccount> accounts;
    std::map<std::string, std::string> sessions;  // session token -> account id
    std::map<std::string, IssuedIdentityToken> identity_tokens;
    // The "expiresAt" member of the identity tokens issued from now on, as
    // raw JSON text ("\"2100-01-01T00:00:00Z\"", "12", "\"soon\""); none
    // leaves the member out.
    std::optional<std::string> identity_expires_at = "\"2100-01-01T00:00:00Z\"";
    int identity_tokens_issued = 0;
    // The directory side answers 404 to the code submission (an older directory).
    bool directory_verify_missing = false;
    // The mail API's server auto-configuration answer.
    FakeReply autoconfig;
    // What GET /v1/keys/{address} answers, by address; publishing adds to it.
    std::map<std::string, std::vector<FakePublishedKey>> published_keys;
    // The error code every publish answers while set ("account_key_mismatch",
    // "not_your_verified_address").
    std::optional<std::string> publish_refusal;
    // New pairings answer their id as a JSON number.
    bool numeric_pairing_ids = false;
    int pairings_started = 0;

    std::vector<FakeMailingList> lists;
    // Bodies of the mail commands and import requests received, by list id.
    std::vector<std::pair<std::string, json::Value>> mail_commands;
    std::vector<std::pair<std::string, json::Value>> imports;
    // The domain check's answer.
    FakeReply domain_check = json_reply_default();

    // The account routes (sign-up, sign-in, codes, password, deletion, export).
    // The "sender" member of code replies as raw JSON text; none leaves it out.
    std::optional<std::string> code_sender = "\"Corvane <verify@corvane.test>\"";
    bool dev_server = false;                 // code replies carry the code as "verifyToken"
    bool directory_resend_missing = false;   // the directory answers 404 to a resend
    std::optional<long long> resend_too_soon;  // resends answer too_soon with this wait
    std::vector<std::string> next_codes;     // issued first to last; then made up
    std::vector<IssuedCode> issued_codes;
    // Called (under the model's lock) for every code issued.
    std::function<void(const IssuedCode&)> on_code;
    std::string export_body = "{\"b\":1,\"a\":{\"z\":true,\"c\":[3,2]}}";
    int accounts_created = 0;
    int sessions_opened = 0;

    FakeAccount* account(std::string_view account_id);
    FakeMailingList* list(std::string_view id);
    FakeAccount* account_of_address(std::string_view email);
};

// Two lists ("annonces" with three active subscribers, one of them without
// an unsubscribe link, and "club"), both with the command address given.
std::vector<FakeMailingList> sample_lists(const std::string& command_address = "lists@example.org");

// One signed-in account with two addresses (one verified, with a device),
// a current and a retired key, a pending pairing and a device link.
FakeServicesModel default_services_model();
inline constexpr std::string_view kDefaultSessionToken = "session-alice";

class FakeMakerServices;

// What a route handler gets: the request, the path's "{}" segments
// (percent-decoded), the model (locked for the call) and the services.
struct RouteCall {
    const SeenRequest& request;
    std::vector<std::string> params;
    FakeServicesModel& model;
    const FakeMakerServices& services;

    // The account of a "Bearer" session token; null when there is none.
    FakeAccount* session_account() const;
    // The account of a "Bearer" identity token issued for this directory base.
    FakeAccount* identity_account() const;
    // The request body parsed, or none.
    std::optional<json::Value> json_body() const;
};

using RouteHandler = std::function<FakeReply(RouteCall&)>;

// A JSON reply; {"error": code} with "retryAfter" when given.
FakeReply json_reply(int status, std::string body);
FakeReply value_reply(int status, const json::Value& body);
FakeReply error_reply(int status, std::string_view code, std::optional<long long> retry_after = std::nullopt);
FakeReply not_authenticated();

class FakeMakerServices {
public:
    explicit FakeMakerServices(bool tls = false, FakeServicesModel model = default_services_model());
    FakeMakerServices(const FakeMakerServices&) = delete;
    FakeMakerServices& operator=(const FakeMakerServices&) = delete;

    std::string api_base_url() const { return api_.base_url(); }
    std::string directory_base_url() const { return directory_.base_url(); }
    std::string base_url(ServiceBase base) const;

    // `pattern` is a path whose "{}" segments match any one segment; a
    // later route of the same method and pattern replaces the earlier one.
    void route(ServiceBase base, std::string method, std::string pattern, RouteHandler handler);

    // The next `times` requests matching (method and pattern; "*" matches
    // any) get `reply` instead of the route's answer. Earlier scripts first.
    void misbehave(ServiceBase base, std::string method, std::string pattern, FakeReply reply, int times = 1);

    std::vector<SeenRequest> requests(ServiceBase base) const;
    std::vector<SeenRequest> requests() const;  // both bases, API first

    // Reads or changes the model under its lock.
    template <class F>
    auto with_model(F&& f) {
        std::lock_guard lock(state_->mu);
        return f(state_->model);
    }

private:
    struct Route {
        ServiceBase base;
        std::string method;
        std::string pattern;
        RouteHandler handler;
    };
    struct Script {
        ServiceBase base;
        std::string method;
        std::string pattern;
        FakeReply reply;
        int remaining;
    };
    struct State {
        std::mutex mu;
        FakeServicesModel model;
        std::vector<Route> routes;
        std::vector<Script> scripts;
    };

    FakeReply answer(ServiceBase base, const SeenRequest& request) const;
    void add_service_routes();
    void add_lists_routes();  // on the API base: tests point "listes_base_url" there
    void add_account_routes();

    std::shared_ptr<State> state_;
    FakeHttpServer api_;
    FakeHttpServer directory_;
};

}  // namespace velta::test

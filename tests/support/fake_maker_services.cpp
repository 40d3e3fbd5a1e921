/*
 * Runs two local HTTP listeners that answer from one in-memory model of accounts, tokens, keys and
 * pairings. A request from either listener goes to answer(), which holds the state's lock, tries
 * the scripted replies first and then the routes in the order they were added. The matching
 * handler gets a RouteCall, finds its account through a bearer token where it needs one, and reads
 * or changes the model directly. Tokens issued on the API side are stored in that model, which is
 * how the directory side can recognise them.
 */
#include "support/fake_maker_services.h"

#include <fmt/format.h>

#include <algorithm>

#include "json/convert.h"
#include "json/parse.h"
#include "json/writer.h"
#include "support/fake_mail_api.h"
#include "support/test_ca.h"
#include "veltatransfer/bundle/bundle_check.h"

namespace velta::test {

namespace {

std::optional<FakeHttpServer::Tls> services_tls(bool tls) {
    // No certificate pair means the listener gets no TLS settings at all.
    if (!tls) return std::nullopt;
    return FakeHttpServer::Tls{test_certificates().server_cert_file, test_certificates().server_key_file};
}

std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> out;
    std::size_t at = 0;
    // The bound is inclusive so that a trailing slash yields a last empty segment. "/v1/keys/"
    // gives "", "v1", "keys", "", and an empty path gives one empty segment.
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        out.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // The -1 lets percent_decoded tell a non-hex character from the digit 0.
    return -1;
}

std::string percent_decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must be present and valid, otherwise the percent sign is copied as it
        // stands. "a%40b" becomes "a@b" (4 * 16 + 0 = 64), while "%4" and "%zz" stay unchanged. A
        // plus sign is not turned into a space.
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The "{}" segments of `path` when it matches `pattern`; "*" matches any path.
std::optional<std::vector<std::string>> match_path(std::string_view pattern, std::string_view path) {
    if (pattern == "*") return std::vector<std::string>{};
    const auto want = split_path(pattern);
    const auto got = split_path(path);
    // Splitting comes before decoding, so an encoded slash (%2F) inside a segment does not change
    // the segment count. "/v1/keys/{}" has four segments, the first one empty, and matches only
    // paths with four.
    if (want.size() != got.size()) return std::nullopt;
    std::vector<std::string> params;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] == "{}") {
            // A parameter is never empty: "/v1/keys/" does not match "/v1/keys/{}".
            if (got[i].empty()) return std::nullopt;
            params.push_back(percent_decoded(got[i]));
        } else if (want[i] != got[i]) {
            return std::nullopt;
        }
    }
    return params;
}

// Without a query, find() returns npos and substr() keeps the whole target.
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

std::optional<std::string> bearer_of(const SeenRequest& r) {
    auto h = r.header("authorization");
    // rfind() with position 0 tests for the prefix alone. The scheme is compared case-sensitively,
    // and 7 below is the length of "Bearer " with its space.
    if (!h || h->rfind("Bearer ", 0) != 0) return std::nullopt;
    return h->substr(7);
}

json::Value device_json(const FakeDevice& d) {
    return json::Object{{"fingerprint", d.fingerprint}, {"label", d.label}};
}

// An absent text still gives its member a value, a default json::Value, so the member is not left
// out of the reply.
json::Value optional_text(const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); }

json::Value key_json(const FakeKey& k) {
    json::Array emails(k.emails.begin(), k.emails.end());
    return json::Object{{"ed25519", k.ed25519}, {"emails", std::move(emails)}, {"keyFingerprint", optional_text(k.fingerprint)}};
}

json::Value previous_key_json(const FakeKey& k) {
    return json::Object{{"ed25519", k.ed25519}, {"keyFingerprint", optional_text(k.fingerprint)},
                        {"retiredAt", optional_text(k.retired_at)}};
}

const std::string* text_member(const std::optional<json::Value>& v, std::string_view key) {
    // The returned pointer refers into `v`, so callers keep the parsed body in a local variable
    // for as long as they use the text. Null covers an unparsable body, a missing member and a
    // member that is not a string.
    const json::Value* m = v ? v->find(key) : nullptr;
    return m && m->is_string() ? &m->as_string() : nullptr;
}

// The code submission, the same on both bases.
// A member of the body read as T, or none.
template <class T>
std::optional<T> record_member(const std::optional<json::Value>& body, std::string_view key) {
    // The result is a value of its own, so unlike text_member this can be given a temporary such
    // as call.json_body(). A member that does not convert to T counts as missing.
    const json::Value* m = body ? body->find(key) : nullptr;
    if (!m) return std::nullopt;
    auto read = json::from_value<T>(*m);
    if (!read.ok()) return std::nullopt;
    return std::move(read).value();
}

// Changes A to Z only and does not depend on the locale; bytes outside ASCII pass through
// unchanged.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Needs no token: knowing the address and its code is enough. The checks run from request shape to
// address to state, so an address already verified answers 409 even when the code is wrong.
// Success marks the address in the shared model, and sending the same code again then gets the
// 409.
FakeReply verify_address(RouteCall& call) {
    const auto body = call.json_body();
    const std::string* email = text_member(body, "email");
    const std::string* code = text_member(body, "token");
    if (!email || !code) return error_reply(400, "invalid_request");
    FakeAccount* account = call.model.account_of_address(*email);
    if (!account) return error_reply(404, "not_found");
    for (auto& a : account->addresses) {
        if (a.email != *email) continue;
        if (a.verified) return error_reply(409, "already_verified");
        if (a.code != *code) return error_reply(400, "bad_token");
        a.verified = true;
        return value_reply(200, json::Object{{"email", a.email}, {"verified", true}});
    }
    return error_reply(404, "not_found");
}

}  // namespace

FakeAccount* FakeServicesModel::account(std::string_view account_id) {
    // The pointer refers into the accounts vector, so adding or removing accounts can invalidate
    // it; use it within the same locked call.
    for (auto& a : accounts)
        if (a.account_id == account_id) return &a;
    return nullptr;
}

FakeMailingList* FakeServicesModel::list(std::string_view id) {
    for (auto& l : lists)
        if (l.id == id) return &l;
    return nullptr;
}

FakeReply json_reply_default() { return FakeReply{200, {{"Content-Type", "application/json"}}, "{\"ok\":true}", {}, "OK"}; }

FakeAccount* FakeServicesModel::account_of_address(std::string_view email) {
    // Compares the exact spelling, case included, and also finds addresses that are not verified
    // yet. If two accounts list the same address, the first one wins.
    for (auto& a : accounts)
        for (const auto& address : a.addresses)
            if (address.email == email) return &a;
    return nullptr;
}

// The seed covers both sides of several cases: a verified address and one still waiting for code
// 246810, a key with a fingerprint and a retired one without. No identity token is seeded, so a
// test of the directory's authorized routes first has to obtain or insert one.
FakeServicesModel default_services_model() {
    FakeServicesModel m;
    FakeAccount alice;
    alice.account_id = "acct-alice";
    alice.email = "alice@example.org";
    alice.password = "correct horse battery staple";
    alice.addresses = {
        {"alice@example.org", true, {{"A1B2 C3D4 E5F6 0718 293A 4B5C 6D7E 8F90", "Laptop"}}, "111111"},
        {"alice.work@example.org", false, {}, "246810"},
    };
    alice.key = FakeKey{"ZWQyNTUxOS1jdXJyZW50", "bWxkc2E2NS1jdXJyZW50", {"alice@example.org"},
                        "0F1E 2D3C 4B5A 6978 8796 A5B4 C3D2 E1F0", std::nullopt};
    alice.previous_keys = {FakeKey{"ZWQyNTUxOS1vbGQ=", "bWxkc2E2NS1vbGQ=", {}, std::nullopt, "2026-01-02T03:04:05Z"}};
    alice.pending_pairings = {PendingPairing{"pair-1", EphPub{"eDI1NTE5LWVwaA==", "bWxrZW03NjgtZXBo"}, "2026-12-19T06:00:00Z"}};
    alice.links["link-1"] = FakeLink{"joined", EphPub{"eDI1NTE5LWxpbms=", "bWxrZW03NjgtbGluaw=="}};
    m.accounts.push_back(std::move(alice));
    // The session maps to the account id, not to the account itself, so it must equal the
    // account_id set above for session_account() to find it.
    m.sessions[std::string(kDefaultSessionToken)] = "acct-alice";
    m.autoconfig = FakeMailApi::found();
    return m;
}

FakeAccount* RouteCall::session_account() const {
    auto token = bearer_of(request);
    if (!token) return nullptr;
    auto it = model.sessions.find(*token);
    // A known token whose account is no longer in the model also gives null, since account() does
    // the second lookup.
    return it == model.sessions.end() ? nullptr : model.account(it->second);
}

FakeAccount* RouteCall::identity_account() const {
    auto token = bearer_of(request);
    if (!token) return nullptr;
    auto it = model.identity_tokens.find(*token);
    // The audience must equal this directory's base URL character for character. A token issued
    // for another audience exists in the model but is refused here like an unknown one.
    if (it == model.identity_tokens.end() || it->second.audience != services.directory_base_url()) return nullptr;
    return model.account(it->second.account_id);
}

std::optional<json::Value> RouteCall::json_body() const {
    auto parsed = json::parse(request.body);
    // Unparsable text becomes none, which handlers answer as a missing member instead of needing
    // an error path of their own.
    if (!parsed.ok()) return std::nullopt;
    return std::move(*parsed);
}

FakeReply json_reply(int status, std::string body) {
    return FakeReply{status, {{"Content-Type", "application/json"}}, std::move(body), {}, "Status"};
}

FakeReply value_reply(int status, const json::Value& body) { return json_reply(status, json::to_text(body)); }

FakeReply error_reply(int status, std::string_view code, std::optional<long long> retry_after) {
    json::Object o{{"error", std::string(code)}};
    // The member is added only when a wait is given; otherwise the object holds just the error
    // code.
    if (retry_after) o.insert_or_assign("retryAfter", *retry_after);
    return value_reply(status, json::Value(std::move(o)));
}

FakeReply not_authenticated() { return error_reply(401, "not_authenticated"); }

FakeMakerServices::FakeMakerServices(bool tls, FakeServicesModel model)
    : state_(std::make_shared<State>()),
      api_([this](const SeenRequest& r) { return answer(ServiceBase::Api, r); }, services_tls(tls)),
      directory_([this](const SeenRequest& r) { return answer(ServiceBase::Directory, r); }, services_tls(tls)) {
    state_->model = std::move(model);
    // These calls fix the order in which answer() tries the routes, which matters where two
    // patterns can match the same path.
    add_service_routes();
    add_lists_routes();
    add_account_routes();
}

std::string FakeMakerServices::base_url(ServiceBase base) const {
    return base == ServiceBase::Api ? api_base_url() : directory_base_url();
}

void FakeMakerServices::route(ServiceBase base, std::string method, std::string pattern, RouteHandler handler) {
    // Handlers run with this same non-recursive mutex held, so calling route(), misbehave() or
    // with_model() from inside a handler would deadlock.
    std::lock_guard lock(state_->mu);
    for (auto& r : state_->routes) {
        if (r.base == base && r.method == method && r.pattern == pattern) {
            // Replacing in place keeps the route's position. A test can therefore override a
            // built-in route without changing which of two overlapping patterns is tried first.
            r.handler = std::move(handler);
            return;
        }
    }
    state_->routes.push_back({base, std::move(method), std::move(pattern), std::move(handler)});
}

void FakeMakerServices::misbehave(ServiceBase base, std::string method, std::string pattern, FakeReply reply,
                                  int times) {
    std::lock_guard lock(state_->mu);
    // Scripts queue up in call order. Two scripts for the same route with times 2 and 1 serve the
    // first reply twice, then the second once, and after that the route answers again.
    state_->scripts.push_back({base, std::move(method), std::move(pattern), std::move(reply), times});
}

std::vector<SeenRequest> FakeMakerServices::requests(ServiceBase base) const {
    return base == ServiceBase::Api ? api_.requests() : directory_.requests();
}

std::vector<SeenRequest> FakeMakerServices::requests() const {
    auto all = api_.requests();
    auto more = directory_.requests();
    // The two logs are joined, not merged by time, so the result does not show how requests to the
    // two bases interleaved.
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

FakeReply FakeMakerServices::answer(ServiceBase base, const SeenRequest& request) const {
    // Held until the handler returns, so requests on both listeners take turns and a handler sees
    // the model unchanged by others. The method is const but still edits the model and script
    // counters, because they sit behind the shared pointer.
    std::lock_guard lock(state_->mu);
    const std::string path = path_of(request.target);
    for (auto& s : state_->scripts) {
        // Used-up scripts stay in the list with a count of 0 and are skipped here.
        if (s.base != base || s.remaining <= 0) continue;
        if (s.method != "*" && s.method != request.method) continue;
        if (!match_path(s.pattern, path)) continue;
        // A scripted reply bypasses the handler: no authorization is checked and the model stays
        // as it was, so a request that fails this way leaves no effect behind.
        --s.remaining;
        return s.reply;
    }
    for (const auto& r : state_->routes) {
        if (r.base != base || r.method != request.method) continue;
        auto params = match_path(r.pattern, path);
        if (!params) continue;
        // The call holds references to the request and the locked model, so a handler must not
        // keep it after returning.
        RouteCall call{request, std::move(*params), state_->model, *this};
        return r.handler(call);
    }
    // A known path with the wrong method ends here too and gets 404, not 405.
    return error_reply(404, "not_found");
}

void FakeMakerServices::add_service_routes() {
    using enum ServiceBase;
    // The domain in the path is not looked at: any domain gets the same stored reply. The lambda
    // returns a copy, so the stored one can be served again.
    route(Api, "GET", "/v1/autoconfig/{}", [](RouteCall& c) { return c.model.autoconfig; });

    route(Api, "POST", "/v1/account/identity-token", [](RouteCall& c) {
        FakeAccount* account = c.session_account();
        if (!account) return not_authenticated();
        const auto body_value = c.json_body();
        const std::string* audience = text_member(body_value, "audience");
        if (!audience) return error_reply(400, "invalid_request");
        // The counter is raised first, so the first token is "identity-1" and no two issued tokens
        // share a name.
        const std::string token = "identity-" + std::to_string(++c.model.identity_tokens_issued);
        // Any audience is accepted and recorded; the comparison happens when the token is used, in
        // identity_account().
        c.model.identity_tokens[token] = IssuedIdentityToken{account->account_id, *audience};
        // Built by hand because the expiry is raw JSON text that may be malformed for its purpose,
        // such as 12 or "soon", and must reach the client as written. With the default it reads
        // {"expiresAt":"2100-01-01T00:00:00Z","token":"identity-1"}.
        std::string body = "{";
        if (c.model.identity_expires_at) body += "\"expiresAt\":" + *c.model.identity_expires_at + ",";
        body += "\"token\":";
        json::append_quoted(body, token);
        return json_reply(200, body + "}");
    });

    route(Api, "GET", "/v1/account/me", [](RouteCall& c) {
        FakeAccount* account = c.session_account();
        if (!account) return not_authenticated();
        return value_reply(200, json::Object{{"accountId", account->account_id}, {"email", account->email}});
    });

    // Same path as on the API base but a different answer: this one wants an identity token and
    // adds addresses, devices and keys. Unverified addresses are listed too, marked by their flag.
    route(Directory, "GET", "/v1/account/me", [](RouteCall& c) {
        FakeAccount* account = c.identity_account();
        if (!account) return not_authenticated();
        json::Array addresses, previous;
        for (const auto& a : account->addresses) {
            json::Array devices;
            for (const auto& d : a.devices) devices.push_back(device_json(d));
            addresses.push_back(json::Object{{"devices", std::move(devices)}, {"email", a.email}, {"verified", a.verified}});
        }
        for (const auto& k : account->previous_keys) previous.push_back(previous_key_json(k));
        return value_reply(200, json::Object{{"accountId", account->account_id},
                                            {"addresses", std::move(addresses)},
                                            {"key", account->key ? key_json(*account->key) : json::Value()},
                                            {"previousKeys", std::move(previous)}});
    });

    route(Api, "GET", "/v1/account/key-backup", [](RouteCall& c) {
        FakeAccount* account = c.session_account();
        if (!account) return not_authenticated();
        if (!account->key_backup) return error_reply(404, "not_found");
        return value_reply(200, json::Object{{"backup", *account->key_backup}});
    });

    route(Api, "PUT", "/v1/account/key-backup", [](RouteCall& c) {
        FakeAccount* account = c.session_account();
        if (!account) return not_authenticated();
        const auto body = c.json_body();
        const std::string* backup = text_member(body, "backup");
        const std::string* password = text_member(body, "password");
        if (!backup || !password) return error_reply(400, "invalid_request");
        // A valid session is not enough to store a backup. A wrong password gives 403, apart from
        // the 401 for a bad session, and leaves the earlier backup in place.
        if (*password != account->password) return error_reply(403, "invalid_credentials");
        account->key_backup = *backup;
        return value_reply(200, json::Object{{"ok", true}});
    });

    route(Api, "GET", "/v1/link/{}", [](RouteCall& c) {
        FakeAccount* account = c.session_account();
        if (!account) return not_authenticated();
        // The lookup stays within the signed-in account, so another account's link id answers 404.
        auto it = account->links.find(c.params[0]);
        if (it == account->links.end()) return error_reply(404, "not_found");
        json::Object o{{"status", it->second.status}};
        o.insert_or_assign("ephPub", it->second.eph_pub ? json::to_value(*it->second.eph_pub) : json::Value());
        return value_reply(200, json::Value(std::move(o)));
    });

    // Must be added before GET "/v1/pairing/{}" below. That pattern also matches this path, and
    // the first match wins, so the other order would look up a pairing with the id "pending".
    route(Directory, "GET", "/v1/pairing/pending", [](RouteCall& c) {
        FakeAccount* account = c.identity_account();
        if (!account) return not_authenticated();
        json::Array pairings;
        for (const auto& p : account->pending_pairings) pairings.push_back(json::to_value(p));
        return value_reply(200, json::Object{{"pairings", std::move(pairings)}});
    });

    // Both bases run the same function on the same accounts, so an address verified through one is
    // already verified for the other.
    route(Api, "POST", "/v1/account/verify", verify_address);
    route(Directory, "POST", "/v1/account/verify", [](RouteCall& c) {
        if (c.model.directory_verify_missing) return error_reply(404, "not_found");
        return verify_address(c);
    });

    route(Directory, "POST", "/v1/keys/verify", [](RouteCall& c) {
        if (!c.identity_account()) return not_authenticated();
        const auto body = c.json_body();
        const std::string* ed25519 = text_member(body, "ed25519");
        const std::string* email = text_member(body, "email");
        const std::string* mldsa65 = text_member(body, "mldsa65");
        if (!ed25519 || !email || !mldsa65) return error_reply(400, "invalid_request");
        // Stays false unless the address is verified and both key halves equal the owner's current
        // key. An unknown address is therefore a normal 200 with false, not a 404. Bundles sent to
        // POST "/v1/keys" do not count here, as they are kept apart from the account's key.
        bool published = false;
        if (FakeAccount* owner = c.model.account_of_address(*email); owner && owner->key) {
            for (const auto& a : owner->addresses)
                published = published || (a.email == *email && a.verified && owner->key->ed25519 == *ed25519 &&
                                          owner->key->mldsa65 == *mldsa65);
        }
        return value_reply(200, json::Object{{"published", published}});
    });
    route(Directory, "POST", "/v1/keys", [](RouteCall& c) {
        FakeAccount* account = c.identity_account();
        if (!account) return not_authenticated();
        const auto body = c.json_body();
        auto bundle = record_member<PublicBundle>(body, "bundle");
        const std::string* label = text_member(body, "label");
        const json::Value* replace = body ? body->find("replace") : nullptr;
        if (!bundle || !label || !replace || !replace->is_bool()) return error_reply(400, "invalid_request");
        // Checked with the program's own verification: what is sent must verify.
        if (!transfer::verify_published_identity(*bundle).ok()) return error_reply(400, "invalid_bundle");
        // Comes after the checks above, so even while a refusal is set a malformed request or a
        // bundle that does not verify gets its 400.
        if (c.model.publish_refusal) return error_reply(409, *c.model.publish_refusal);
        c.model.published_keys[lower_ascii(bundle->email)].push_back({*bundle, *label});
        return value_reply(201, json::Object{{"ok", true}});
    });

    route(Directory, "GET", "/v1/keys/{}", [](RouteCall& c) {
        if (!c.identity_account()) return not_authenticated();
        const std::string address = c.params[0];
        auto it = c.model.published_keys.find(address);
        // An address that belongs to an account but has nothing published answers 200 with empty
        // arrays; 404 is for an address unknown both ways.
        if (it == c.model.published_keys.end() && !c.model.account_of_address(address))
            return error_reply(404, "not_found");
        json::Array bundles, devices;
        if (it != c.model.published_keys.end())
            for (const auto& k : it->second) {
                bundles.push_back(json::to_value(k.bundle));
                devices.push_back(json::Object{{"fingerprint", k.bundle.fingerprint}, {"label", k.label}});
            }
        return value_reply(200, json::Object{{"bundles", std::move(bundles)}, {"devices", std::move(devices)},
                                             {"email", address}});
    });

    route(Directory, "POST", "/v1/pairing", [](RouteCall& c) {
        FakeAccount* account = c.identity_account();
        if (!account) return not_authenticated();
        auto eph = record_member<EphPub>(c.json_body(), "ephPub");
        if (!eph) return error_reply(400, "invalid_eph_pub");
        const int n = ++c.model.pairings_started;
        const std::string id = "pairing-" + std::to_string(n);
        // The time is derived from the counter, so it is the same in each run. The 61st pairing
        // gets 07:01:01 (61 / 60 = 1, 61 % 60 = 1), and the clock wraps to 07:00:00 at the 3600th.
        account->pending_pairings.push_back({id, *eph, fmt::format("2026-12-19T07:{:02}:{:02}Z", n / 60 % 60, n % 60)});
        // Only the reply changes form: the first pairing is announced as 1 but stored as
        // "pairing-1".
        if (c.model.numeric_pairing_ids) return value_reply(201, json::Object{{"pairingId", n}});
        return value_reply(201, json::Object{{"pairingId", id}});
    });

    route(Directory, "POST", "/v1/pairing/{}/deliver", [](RouteCall& c) {
        FakeAccount* account = c.identity_account();
        if (!account) return not_authenticated();
        const std::string& id = c.params[0];
        // Expiry is tested first, so it wins even if the pairing is still pending.
        for (const auto& e : account->expired_pairings)
            if (e == id) return error_reply(410, "expired");
        // A delivered pairing has left the pending list, so without this check a second delivery
        // would be reported as not found.
        for (const auto& d : account->deliveries)
            if (d.pairing.pairing_id == id) return error_reply(409, "already_delivered");
        auto& pending = account->pending_pairings;
        auto it = std::find_if(pending.begin(), pending.end(), [&](const auto& p) { return p.pairing_id == id; });
        if (it == pending.end()) return error_reply(404, "not_found");
        auto envelope = record_member<Envelope>(c.json_body(), "envelope");
        // Refusing here leaves the pairing pending, so the sender can try again with a proper
        // envelope.
        if (!envelope) return error_reply(400, "invalid_envelope");
        // The pairing is copied before erase(), which invalidates the iterator. The move from
        // pending to delivered keeps an id in one of the two lists at a time.
        account->deliveries.push_back({*it, *envelope});
        pending.erase(it);
        return value_reply(200, json::Object{{"ok", true}});
    });

    // The receiving device's poll: the pairing with its envelope once delivered.
    route(Directory, "GET", "/v1/pairing/{}", [](RouteCall& c) {
        FakeAccount* account = c.identity_account();
        if (!account) return not_authenticated();
        const std::string& id = c.params[0];
        // No status is stored: the list that holds the id decides whether the envelope is
        // included.
        for (const auto& d : account->deliveries)
            if (d.pairing.pairing_id == id)
                return value_reply(200, json::Object{{"createdAt", d.pairing.created_at},
                                                     {"ephPub", json::to_value(d.pairing.eph_pub)},
                                                     {"sealed", json::to_value(d.envelope)}});
        for (const auto& p : account->pending_pairings)
            if (p.pairing_id == id)
                return value_reply(200, json::Object{{"createdAt", p.created_at},
                                                     {"ephPub", json::to_value(p.eph_pub)},
                                                     {"sealed", json::Value()}});
        return error_reply(404, "not_found");
    });

    route(Directory, "DELETE", "/v1/pairing/{}", [](RouteCall& c) {
        FakeAccount* account = c.identity_account();
        if (!account) return not_authenticated();
        const std::string& id = c.params[0];
        // Taken before erasing so the sums can be compared: 2 before and 1 after means something
        // was removed, equal sums mean the id was unknown. Deleting the same pairing twice
        // therefore answers 200, then 404.
        const auto before = account->pending_pairings.size() + account->deliveries.size();
        std::erase_if(account->pending_pairings, [&](const auto& p) { return p.pairing_id == id; });
        std::erase_if(account->deliveries, [&](const auto& d) { return d.pairing.pairing_id == id; });
        if (account->pending_pairings.size() + account->deliveries.size() == before) return error_reply(404, "not_found");
        return value_reply(200, json::Object{{"ok", true}});
    });
}

}  // namespace velta::test

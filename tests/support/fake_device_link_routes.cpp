/*
 * Plays the linking of a device from both ends. A signed-in client creates a link, the other end
 * resolves its code to the id and joins with a public key, the first delivers a sealed envelope,
 * and the other end collects it with its join secret. A link's status moves from "waiting" to
 * "joined" to "delivered", and the routes refuse steps out of that order. Links, counters and
 * scripted misbehaviour sit in one script under one mutex, which tests reach through script(). Key
 * publication and the sync store's deletion are served here as well.
 */
#include "support/fake_device_link_routes.h"

#include <fmt/format.h>

#include <algorithm>

#include "json/convert.h"
#include "veltatransfer/bundle/bundle_check.h"

namespace velta::test {

namespace {

// The pointer goes into the parsed body, so the caller must keep that body in a variable while
// using it; a temporary would leave it dangling.
const std::string* device_link_text(const std::optional<json::Value>& v, std::string_view key) {
    const json::Value* m = v ? v->find(key) : nullptr;
    return m && m->is_string() ? &m->as_string() : nullptr;
}

// Returns a value of its own, so a temporary body is fine here. A missing member and one that does
// not convert to T look the same to the caller.
template <class T>
std::optional<T> device_link_member(const std::optional<json::Value>& body, std::string_view key) {
    const json::Value* m = body ? body->find(key) : nullptr;
    if (!m) return std::nullopt;
    auto read = json::from_value<T>(*m);
    if (!read.ok()) return std::nullopt;
    return std::move(read).value();
}

std::string lower_address(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

FakeDeviceLinkRoutes::FakeDeviceLinkRoutes(FakeMakerServices& services) {
    using enum ServiceBase;
    // Each handler keeps the state alive by its own copy of the pointer, even after this object is
    // gone.
    auto state = state_;

    services.route(Api, "POST", "/v1/link", [state](RouteCall& c) {
        FakeAccount* account = c.session_account();
        if (!account) return not_authenticated();
        std::lock_guard lock(state->mu);
        auto& s = state->script;
        // One number makes both names: the first link has code K7Q1-M4TX and id lnk-1-a9f.
        // Deleting a link does not lower the counter, so its id is not handed out again.
        const int n = ++s.links_created;
        FakeDeviceLink link;
        link.account_id = account->account_id;
        link.code = fmt::format("K7Q{}-M4TX", n);
        // Copied now, so a later change to the script touches later links only. The time is just
        // reported: no route here compares it with a clock.
        link.expires_at = s.expires_at;
        const std::string id = fmt::format("lnk-{}-a9f", n);
        s.links[id] = link;
        return value_reply(201, json::Object{{"code", link.code}, {"expiresAt", link.expires_at}, {"linkId", id}});
    });

    services.route(Api, "POST", "/v1/link/resolve", [state](RouteCall& c) {
        std::lock_guard lock(state->mu);
        auto& s = state->script;
        // Every try counts, even one with a bad body or a right code. With a limit of 3, the first
        // three are looked up and the fourth gets 429.
        ++s.resolve_tries;
        if (s.resolve_limit && s.resolve_tries > *s.resolve_limit) return error_reply(429, "rate_limited", 60);
        const auto body = c.json_body();
        const std::string* code = device_link_text(body, "code");
        if (!code) return error_reply(400, "invalid_request");
        for (const auto& [id, link] : s.links)
            if (link.code == *code) return value_reply(200, json::Object{{"linkId", id}});
        return error_reply(404, "not_found");
    });

    services.route(Api, "POST", "/v1/link/{}/join", [state](RouteCall& c) {
        std::lock_guard lock(state->mu);
        auto& s = state->script;
        auto it = s.links.find(c.params[0]);
        if (it == s.links.end()) return error_reply(404, "not_found");
        // The first key stays: a second join is refused before its body is read, so it cannot
        // replace the key or the secret.
        if (it->second.eph_pub) return error_reply(409, "already_joined");
        auto eph = device_link_member<EphPub>(c.json_body(), "ephPub");
        // A refused key changes nothing, and the link can still be joined.
        if (!eph) return error_reply(400, "invalid_eph_pub");
        it->second.eph_pub = *eph;
        it->second.status = "joined";
        // Stands in for a session on the result route, as the joining end has none yet.
        it->second.join_secret = "join-secret-" + c.params[0];
        return value_reply(200, json::Object{{"joinSecret", it->second.join_secret}});
    });

    services.route(Api, "GET", "/v1/link/{}", [state](RouteCall& c) {
        FakeAccount* account = c.session_account();
        if (!account) return not_authenticated();
        std::lock_guard lock(state->mu);
        auto it = state->script.links.find(c.params[0]);
        // Another account's link is treated like an unknown one: the search goes on in the
        // caller's own seeded links and ends in 404.
        if (it == state->script.links.end() || it->second.account_id != account->account_id) {
            // The links the shared model seeds.
            auto seeded = account->links.find(c.params[0]);
            if (seeded == account->links.end()) return error_reply(404, "not_found");
            json::Object o{{"status", seeded->second.status}};
            o.insert_or_assign("ephPub", seeded->second.eph_pub ? json::to_value(*seeded->second.eph_pub) : json::Value());
            return value_reply(200, json::Value(std::move(o)));
        }
        const FakeDeviceLink& link = it->second;
        // A swapped key shows only in this reply; the link keeps the key it was joined with.
        // Before the join ephPub is sent as null, not left out.
        const auto& shown = link.shown_eph_pub ? link.shown_eph_pub : link.eph_pub;
        return value_reply(200, json::Object{{"ephPub", shown ? json::to_value(*shown) : json::Value()},
                                             {"status", link.status}});
    });

    services.route(Api, "DELETE", "/v1/link/{}", [state](RouteCall& c) {
        FakeAccount* account = c.session_account();
        if (!account) return not_authenticated();
        std::lock_guard lock(state->mu);
        auto it = state->script.links.find(c.params[0]);
        if (it == state->script.links.end() || it->second.account_id != account->account_id)
            return error_reply(404, "not_found");
        // From here on the code no longer resolves, and the joining end gets 404 for its result.
        state->script.links.erase(it);
        return value_reply(200, json::Object{{"ok", true}});
    });

    services.route(Api, "POST", "/v1/link/{}/deliver", [state](RouteCall& c) {
        FakeAccount* account = c.session_account();
        if (!account) return not_authenticated();
        std::lock_guard lock(state->mu);
        auto it = state->script.links.find(c.params[0]);
        if (it == state->script.links.end() || it->second.account_id != account->account_id)
            return error_reply(404, "not_found");
        // Also refuses a second delivery, since the status is "delivered" by then. A bad envelope
        // below leaves it "joined", so the delivery can be tried again.
        if (it->second.status != "joined") return error_reply(409, "not_joined");
        auto sealed = device_link_member<Envelope>(c.json_body(), "sealed");
        if (!sealed) return error_reply(400, "invalid_envelope");
        it->second.sealed = *sealed;
        it->second.status = "delivered";
        return value_reply(200, json::Object{{"ok", true}});
    });

    services.route(Api, "GET", "/v1/link/{}/result", [state](RouteCall& c) {
        std::lock_guard lock(state->mu);
        auto& s = state->script;
        auto it = s.links.find(c.params[0]);
        if (it == s.links.end()) return error_reply(404, "not_found");
        const FakeDeviceLink& link = it->second;
        // The empty test matters before the join: the stored secret is still empty then, and a
        // request with an empty header would match it.
        if (link.join_secret.empty() || c.request.header("x-link-secret") != link.join_secret)
            return error_reply(403, "forbidden");
        json::Object o{{"status", link.status}};
        if (link.status == "delivered") {
            // Used up by delivered results only, not by earlier polls. Set to 2, the first two
            // delivered results lack the envelope and the third has it.
            if (s.results_without_sealed > 0) {
                --s.results_without_sealed;
            } else if (link.sealed) {
                o.insert_or_assign("sealed", json::to_value(*link.sealed));
            }
            o.insert_or_assign("accountId", link.account_id);
            if (s.results_without_session_token > 0) {
                --s.results_without_session_token;
            } else {
                // Each result that carries a token opens a new session, so fetching it twice
                // leaves two valid ones. They go into the map that sign-in fills.
                const std::string token = fmt::format("session-linked-{}", ++s.sessions_issued);
                c.model.sessions[token] = link.account_id;
                o.insert_or_assign("sessionToken", token);
            }
        }
        return value_reply(200, json::Value(std::move(o)));
    });

    // Key publication with the account-key rule: the first publication sets
    // the account's key, "replace" retires the current one, and every
    // publication of the key adds its address to the key's addresses.
    services.route(Directory, "POST", "/v1/keys", [state](RouteCall& c) {
        FakeAccount* account = c.identity_account();
        if (!account) return not_authenticated();
        const auto body = c.json_body();
        auto bundle = device_link_member<PublicBundle>(body, "bundle");
        const std::string* label = device_link_text(body, "label");
        const json::Value* replace = body ? body->find("replace") : nullptr;
        // "replace" has to be there as a boolean; leaving it out is an error, not a false.
        if (!bundle || !label || !replace || !replace->is_bool()) return error_reply(400, "invalid_request");
        if (!transfer::verify_published_identity(*bundle).ok()) return error_reply(400, "invalid_bundle");
        // The scripted refusal comes after the checks on the request and before any change to the
        // account.
        if (c.model.publish_refusal) return error_reply(409, *c.model.publish_refusal);
        const std::string email = lower_address(bundle->email);
        // The old key is copied to previous_keys before the slot is cleared, and the empty slot
        // then takes the new key below as a first publication would. The lock is needed only to
        // read the script's retired_at.
        if (replace->as_bool() && account->key) {
            FakeKey retired = *account->key;
            std::lock_guard lock(state->mu);
            retired.retired_at = state->script.retired_at;
            account->previous_keys.push_back(std::move(retired));
            account->key.reset();
        }
        if (!account->key) {
            account->key = FakeKey{bundle->signing.ed25519, bundle->signing.mldsa65, {}, std::nullopt, std::nullopt};
        } else if (account->key->ed25519 != bundle->signing.ed25519) {
            return error_reply(409, "account_key_mismatch");
        }
        auto& emails = account->key->emails;
        if (std::find(emails.begin(), emails.end(), email) == emails.end()) emails.push_back(email);
        // Each address is listed once on the key, but every publication is appended here, repeats
        // included.
        c.model.published_keys[email].push_back({*bundle, *label});
        return value_reply(201, json::Object{{"ok", true}});
    });

    services.route(Api, "DELETE", "/v1/sync", [state](RouteCall& c) {
        if (!c.session_account()) return not_authenticated();
        std::lock_guard lock(state->mu);
        auto& s = state->script;
        // A scripted failure is not counted as a deletion.
        if (s.sync_delete_status) return error_reply(*s.sync_delete_status, "unavailable");
        ++s.sync_store_deletes;
        return value_reply(200, json::Object{{"ok", true}});
    });
}

}  // namespace velta::test

// The account routes of the stand-in: sign-up, sign-in and sign-out, codes
// mailed for new and added addresses and on request (directory and API
// base), the password change, account deletion at both services and the
// data export. The password is opaque here: only compared.

#include <fmt/format.h>

#include "json/convert.h"
#include "json/parse.h"
#include "json/writer.h"
#include "support/fake_maker_services.h"

namespace velta::test {

namespace {

// A body that is not JSON, a body that is not an object, a missing key and a member of another
// type all give nullopt, so callers have one "not given" case to refuse. An empty string still
// counts as given. The body is parsed anew on each call.
std::optional<std::string> account_body_text(const RouteCall& c, std::string_view key) {
    auto body = c.json_body();
    if (!body || !body->is_object()) return std::nullopt;
    const json::Value* v = body->find(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->as_string();
}

// Empty when the header is missing or has another scheme. The match is exact, so "bearer x" gives
// nothing; 7 is the length of "Bearer " with its space.
std::string account_bearer(const RouteCall& c) {
    auto h = c.request.header("authorization");
    if (!h || !h->starts_with("Bearer ")) return {};
    return h->substr(7);
}

// A new code for the address, recorded and handed to the test's hook.
std::string issue_code(FakeServicesModel& m, FakeAddress& address, const std::optional<std::string>& nonce) {
    // Codes queued by the test go out first, in order. Otherwise the code follows from how many
    // were issued before, queued ones included: 271828 for the first, 279747 for the second. With
    // 92 issued the sum is 1000376, which the modulo and the padding turn into "000376".
    std::string code;
    if (!m.next_codes.empty()) {
        code = m.next_codes.front();
        m.next_codes.erase(m.next_codes.begin());
    } else {
        code = fmt::format("{:06}", (271828 + 7919 * static_cast<long>(m.issued_codes.size())) % 1000000);
    }
    // The address keeps its newest code only; issued_codes keeps them all.
    address.code = code;
    std::optional<std::string> sender;
    if (m.code_sender) {
        // code_sender holds JSON text, not a plain string. Text that does not parse, or parses to
        // another type such as null, leaves the recorded sender empty.
        auto parsed = json::parse(*m.code_sender);
        if (parsed.ok() && parsed->is_string()) sender = parsed->as_string();
    }
    IssuedCode issued{address.email, code, nonce, sender};
    // Recorded before the hook runs, so a hook that looks at issued_codes finds this code there.
    // The hook runs inside the request, before its reply is built.
    m.issued_codes.push_back(issued);
    if (m.on_code) m.on_code(issued);
    return code;
}

// {"email", "codeSent", "sender", "verifyToken"} members of a code reply.
std::string code_reply_members(const FakeServicesModel& m, const std::string& email, const std::string& code) {
    // Returned without the braces, so that sign-up can put accountId in front of the same members.
    std::string out;
    json::append_quoted(out += "\"email\":", email);
    out += ",\"codeSent\":true";
    // Pasted in as it stands, without quoting, so a test can have the reply carry a sender of any
    // JSON type.
    if (m.code_sender) out += ",\"sender\":" + *m.code_sender;
    if (m.dev_server) json::append_quoted(out += ",\"verifyToken\":", code);
    return out;
}

// The pointer goes into the account's vector: adding an address can invalidate it. Emails are
// compared exactly, case included; null when the account does not have the address.
FakeAddress* address_of(FakeAccount& a, std::string_view email) {
    for (auto& x : a.addresses)
        if (x.email == email) return &x;
    return nullptr;
}

// Registered at both bases and asks for no token: the address in the body picks the account. The
// scripted throttle answers first, before the body is looked at.
FakeReply resend(RouteCall& c) {
    if (c.model.resend_too_soon) return error_reply(429, "too_soon", *c.model.resend_too_soon);
    auto email = account_body_text(c, "email");
    if (!email) return error_reply(400, "invalid_request");
    FakeAccount* account = c.model.account_of_address(*email);
    if (!account) return error_reply(404, "not_found");
    FakeAddress* address = address_of(*account, *email);
    if (address->verified) return error_reply(409, "already_verified");
    const std::string code = issue_code(c.model, *address, account_body_text(c, "verifyNonce"));
    return json_reply(200, "{" + code_reply_members(c.model, *email, code) + "}");
}

}  // namespace

void FakeMakerServices::add_account_routes() {
    using enum ServiceBase;

    route(Api, "POST", "/v1/account/signup", [](RouteCall& c) {
        auto email = account_body_text(c, "email");
        auto password = account_body_text(c, "password");
        if (!email || !password) return error_reply(400, "invalid_request");
        // Counted in bytes: seven are refused, eight pass. A weak password is reported before a
        // taken address.
        if (password->size() < 8) return error_reply(400, "weak_password");
        if (c.model.account_of_address(*email)) return error_reply(409, "email_taken");
        FakeAccount a;
        a.account_id = "acct-new-" + std::to_string(++c.model.accounts_created);
        a.email = *email;
        a.password = *password;
        // Unverified from the start, so sign-in answers 403 until something sets the flag.
        a.addresses.push_back({*email, false, {}, {}});
        c.model.accounts.push_back(std::move(a));
        // Taken after the push_back, which moved the account and may have reallocated the vector.
        // The code has to be written to this stored copy, since the local one has been moved from.
        FakeAccount& stored = c.model.accounts.back();
        const std::string code = issue_code(c.model, stored.addresses.back(), account_body_text(c, "verifyNonce"));
        std::string body = "{";
        json::append_quoted(body += "\"accountId\":", stored.account_id);
        return json_reply(200, body + "," + code_reply_members(c.model, *email, code) + "}");
    });

    route(Api, "POST", "/v1/account/login", [](RouteCall& c) {
        auto email = account_body_text(c, "email");
        auto password = account_body_text(c, "password");
        if (!email || !password) return error_reply(400, "invalid_request");
        FakeAccount* account = c.model.account_of_address(*email);
        // An unknown address, a deleted account and a wrong password get the same answer. The null
        // test must stay first, as the other two read the account.
        if (!account || account->service_deleted || account->password != *password)
            return error_reply(401, "invalid_credentials");
        // Reached only with the right password, so the 403 tells the address's state to nobody who
        // lacks it.
        if (!address_of(*account, *email)->verified) return error_reply(403, "address_not_verified");
        const std::string token = "session-" + std::to_string(++c.model.sessions_opened);
        // Adds a session and leaves the account's others open; the password change and the
        // deletion find them by the account id stored here.
        c.model.sessions[token] = account->account_id;
        return value_reply(200, json::Object{{"accountId", account->account_id}, {"token", token}});
    });

    route(Api, "POST", "/v1/account/logout", [](RouteCall& c) {
        // Erasing a token that is not in the map does nothing, so signing out twice, or without a
        // token, gets the same reply.
        c.model.sessions.erase(account_bearer(c));
        return json_reply_default();
    });

    route(Api, "POST", "/v1/account/password", [](RouteCall& c) {
        FakeAccount* account = c.session_account();
        if (!account) return not_authenticated();
        auto current = account_body_text(c, "currentPassword");
        auto next = account_body_text(c, "newPassword");
        if (!current || !next) return error_reply(400, "invalid_request");
        if (*current != account->password) return error_reply(403, "invalid_credentials");
        if (next->size() < 8) return error_reply(400, "weak_password");
        account->password = *next;
        // Without a string keyBackup the old backup stays in place beside the new password.
        if (auto backup = account_body_text(c, "keyBackup")) account->key_backup = *backup;
        long long revoked = 0;
        auto body = c.json_body();
        // The body can be used without a check here: currentPassword was read from it above, which
        // proves that it parses to an object.
        const json::Value* revoke = body->find("revokeOtherSessions");
        if (revoke && revoke->is_bool() && revoke->as_bool()) {
            const std::string mine = account_bearer(c);
            // The caller's own session survives. With tokens A, B and C on the account and the
            // request made with B, A and C go and the reply says 2. erase() returns the next
            // entry, so the iterator advances only in the other branch.
            for (auto it = c.model.sessions.begin(); it != c.model.sessions.end();) {
                if (it->second == account->account_id && it->first != mine) {
                    it = c.model.sessions.erase(it);
                    ++revoked;
                } else {
                    ++it;
                }
            }
        }
        return value_reply(200, json::Object{{"revokedSessions", revoked}});
    });

    route(Api, "DELETE", "/v1/account", [](RouteCall& c) {
        FakeAccount* account = c.session_account();
        if (!account) return not_authenticated();
        auto password = account_body_text(c, "password");
        if (!password || *password != account->password) return error_reply(403, "invalid_credentials");
        // The account stays in the model, flagged, and sign-in checks the flag. The directory has
        // a flag of its own, set by its own DELETE route.
        account->service_deleted = true;
        // Unlike the password change, this ends the caller's session too.
        for (auto it = c.model.sessions.begin(); it != c.model.sessions.end();)
            it = it->second == account->account_id ? c.model.sessions.erase(it) : std::next(it);
        return value_reply(200, json::Object{{"deleted", true}});
    });

    route(Directory, "DELETE", "/v1/account", [](RouteCall& c) {
        FakeAccount* account = c.identity_account();
        if (!account) return not_authenticated();
        account->directory_deleted = true;
        return value_reply(200, json::Object{{"deleted", true}});
    });

    route(Directory, "POST", "/v1/account/addresses", [](RouteCall& c) {
        FakeAccount* account = c.identity_account();
        if (!account) return not_authenticated();
        auto email = account_body_text(c, "email");
        if (!email) return error_reply(400, "invalid_request");
        FakeAddress* address = address_of(*account, *email);
        // An address still waiting for its code is reused: adding it again issues a new code
        // instead of making a second entry.
        if (!address) {
            account->addresses.push_back({*email, false, {}, {}});
            // Fetched after the push_back, which may have moved the whole vector.
            address = &account->addresses.back();
        }
        if (address->verified) return error_reply(409, "already_verified");
        const std::string code = issue_code(c.model, *address, account_body_text(c, "verifyNonce"));
        return json_reply(200, "{" + code_reply_members(c.model, *email, code) + "}");
    });

    route(Directory, "POST", "/v1/account/resend", [](RouteCall& c) {
        // Lets a test take this route away at the directory while the API base below still
        // answers.
        if (c.model.directory_resend_missing) return error_reply(404, "not_found");
        return resend(c);
    });
    route(Api, "POST", "/v1/account/resend", resend);

    route(Api, "GET", "/v1/account/export", [](RouteCall& c) {
        if (!c.session_account()) return not_authenticated();
        return json_reply(200, c.model.export_body);
    });
}

}  // namespace velta::test

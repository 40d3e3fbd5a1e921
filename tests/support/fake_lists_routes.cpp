// The lists service's routes of the stand-in: lists, subscriber pages with
// search and status filter, adding, unsubscribing, erasing, suppressing,
// imports, the CSV export, mail commands and the domain check. Every route
// wants the directory session token and answers {"error": "unauthorized"}
// without it.

#include <algorithm>

#include "json/convert.h"
#include "json/parse.h"
#include "json/writer.h"
#include "support/fake_maker_services.h"

namespace velta::test {

namespace {

// Value of one hex digit in either case, or -1 for any other character, which form_decoded uses as
// its validity test.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes one name or value of a query: '+' becomes a space and %XX one byte, so "a%2Bb+c" gives
// "a+b c". An escape that is cut short or has a non-hex digit is copied as it stands.
std::string form_decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') out += ' ';
        else if (s[i] == '%' && i + 2 < s.size() + 0 && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            // For "%2B" this is 2 * 16 + 11 = 43, the code of '+'.
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            // Skips the two digits; the loop's own ++i steps over the '%'.
            i += 2;
        } else out += s[i];
    }
    return out;
}

// Finds the first query pair with this name. No such pair gives nullopt, while "q" and "q=" both
// give an empty string, so callers can tell a missing filter from an empty one.
std::optional<std::string> query_value(const SeenRequest& r, std::string_view name) {
    const auto q = r.target.find('?');
    if (q == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(r.target).substr(q + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        // Decoding comes after the split at '&' and '=', so an escaped %26 or %3D stays part of
        // its value. Without '=' eq is npos, and substr takes the whole pair as the name.
        if (form_decoded(pair.substr(0, eq)) == name)
            return eq == std::string_view::npos ? std::string() : form_decoded(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// An absent text becomes a default json::Value, so the key stays in the object.
json::Value opt(const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(); }

json::Value subscriber_json(const FakeSubscriber& s) {
    json::Object o{{"id", s.id}, {"email", s.email}, {"name", opt(s.name)}, {"status", s.status}};
    // Unlike the name, a missing link leaves its key out altogether.
    if (s.unsubscribe_url) o.insert_or_assign("unsubscribeUrl", *s.unsubscribe_url);
    return o;
}

json::Value list_json(const FakeMailingList& l) {
    // Counted afresh for every reply, so a status change or an erased subscriber shows at once.
    // The total includes those no longer active: the first sample list starts with 3 active of 4.
    json::Object counts{{"active", static_cast<std::uint64_t>(std::count_if(
                                        l.subscribers.begin(), l.subscribers.end(),
                                        [](const FakeSubscriber& s) { return s.status == "active"; }))},
                        {"total", static_cast<std::uint64_t>(l.subscribers.size())}};
    json::Object o{{"id", l.id},     {"slug", l.slug},         {"name", l.name},
                   {"listId", l.list_id}, {"commandAddress", opt(l.command_address)},
                   {"senderName", opt(l.sender_name)}, {"replyTo", opt(l.reply_to)},
                   {"senderAddress", opt(l.sender_address)}, {"counts", std::move(counts)}};
    if (l.suspended) {
        // The script holds the suspension as text. If it parses as JSON it is sent as that value,
        // otherwise as a plain string.
        auto raw = json::parse(*l.suspended);
        o.insert_or_assign("suspended", raw.ok() ? *raw : json::Value(*l.suspended));
    }
    return o;
}

bool signed_in(RouteCall& c) { return c.session_account() != nullptr; }
FakeReply unauthorized() { return error_reply(401, "unauthorized"); }

// Quotes a cell only when it holds a comma, a quote or a line feed, and doubles the quotes inside:
// a "b" becomes "a ""b""".
std::string csv_cell(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + "\"";
}

// Changes ASCII letters only; the bytes of accented letters stay as they are, so those still
// compare by case.
std::string lowered(std::string s) {
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

}  // namespace

// The first list covers the cases a client has to show: a subscriber without a name, one without
// an unsubscribe link and one unsubscribed. The second has no subscribers and no sender name. Both
// get the same command address.
std::vector<FakeMailingList> sample_lists(const std::string& command_address) {
    FakeMailingList annonces;
    annonces.id = "list-annonces";
    annonces.slug = "annonces";
    annonces.name = "Annonces du club";
    annonces.list_id = "Annonces <annonces.lists.example.org>";
    annonces.command_address = command_address;
    annonces.sender_name = "Le club";
    annonces.subscribers = {
        {"sub-1", "ann@example.net", "Ann", "active", "https://lists.example/u/sub-1", "form", {}},
        {"sub-2", "bob@example.net", std::nullopt, "active", "https://lists.example/u/sub-2", "form", {}},
        {"sub-3", "cy@example.net", "Cy", "active", std::nullopt, "form", {}},
        {"sub-4", "old@example.net", "Old", "unsubscribed", "https://lists.example/u/sub-4", "form", {}},
    };
    FakeMailingList club;
    club.id = "list-club";
    club.slug = "club";
    club.name = "Club";
    club.list_id = "<club.lists.example.org>";
    club.command_address = command_address;
    return {annonces, club};
}

// The handlers read and change c.model, so what one request does is seen by the next. The session
// is checked before the list is looked up: a request without one gets 401 even for an unknown
// list.
void FakeMakerServices::add_lists_routes() {
    using enum ServiceBase;
    // Before "/v1/lists/{}", which would take it.
    route(Api, "GET", "/v1/lists/domain-check", [](RouteCall& c) {
        if (!signed_in(c)) return unauthorized();
        return c.model.domain_check;
    });
    route(Api, "GET", "/v1/lists", [](RouteCall& c) {
        if (!signed_in(c)) return unauthorized();
        json::Array lists;
        for (const auto& l : c.model.lists) lists.push_back(list_json(l));
        return value_reply(200, json::Object{{"lists", std::move(lists)}});
    });
    route(Api, "GET", "/v1/lists/{}", [](RouteCall& c) {
        if (!signed_in(c)) return unauthorized();
        FakeMailingList* l = c.model.list(c.params[0]);
        if (!l) return error_reply(404, "not_found");
        return value_reply(200, list_json(*l));
    });
    route(Api, "GET", "/v1/lists/{}/subscribers", [](RouteCall& c) {
        if (!signed_in(c)) return unauthorized();
        FakeMailingList* l = c.model.list(c.params[0]);
        if (!l) return error_reply(404, "not_found");
        const auto status = query_value(c.request, "status");
        const auto q = query_value(c.request, "q");
        // Without these parameters the page is the first 100 matches.
        const std::size_t limit = std::stoul(query_value(c.request, "limit").value_or("100"));
        const std::size_t offset = std::stoul(query_value(c.request, "offset").value_or("0"));
        // Pointers into the list's own vector, valid because nothing is added or erased before the
        // reply is built.
        std::vector<const FakeSubscriber*> matching;
        for (const auto& s : l->subscribers) {
            if (status && s.status != *status) continue;
            // The search text may stand anywhere in the address or the name, in any ASCII case. An
            // empty one is found at position 0 of every address and so filters nothing.
            if (q && lowered(s.email).find(lowered(*q)) == std::string::npos &&
                lowered(s.name.value_or("")).find(lowered(*q)) == std::string::npos)
                continue;
            matching.push_back(&s);
        }
        json::Array items;
        // The total counts all matches, not the page: 3 matches with limit 2 and offset 2 give one
        // item and total 3. An offset past the end gives an empty page.
        for (std::size_t i = offset; i < matching.size() && i < offset + limit; ++i) items.push_back(subscriber_json(*matching[i]));
        return value_reply(200, json::Object{{"items", std::move(items)}, {"total", static_cast<std::uint64_t>(matching.size())}});
    });
    route(Api, "POST", "/v1/lists/{}/subscribers", [](RouteCall& c) {
        if (!signed_in(c)) return unauthorized();
        FakeMailingList* l = c.model.list(c.params[0]);
        if (!l) return error_reply(404, "not_found");
        // Refused before the body is read, so even a malformed request gets 403 on a suspended
        // list.
        if (l->suspended) return error_reply(403, "list_suspended");
        const auto body = c.json_body();
        const json::Value* email = body ? body->find("email") : nullptr;
        const json::Value* consent = body ? body->find("consentSource") : nullptr;
        if (!email || !email->is_string() || email->as_string().find('@') == std::string::npos)
            return error_reply(400, "invalid_email");
        if (!consent || !consent->is_string() || consent->as_string().empty())
            return error_reply(400, "consent_source_required");
        // Addresses are compared without regard to ASCII case and whatever the status: an
        // unsubscribed address is also refused as already_subscribed, and only a suppressed one
        // gets its own error.
        for (const auto& s : l->subscribers)
            if (lowered(s.email) == lowered(email->as_string()))
                return error_reply(409, s.status == "suppressed" ? "suppressed" : "already_subscribed");
        FakeSubscriber s;
        // With 4 subscribers the new id is "sub-104", clear of the sample's low numbers.
        s.id = "sub-" + std::to_string(l->subscribers.size() + 100);
        s.email = email->as_string();
        if (const json::Value* n = body->find("name"); n && n->is_string()) s.name = n->as_string();
        s.unsubscribe_url = "https://lists.example/u/" + s.id;
        s.consent_source = consent->as_string();
        // Stored as a copy, since s is still needed for the reply.
        l->subscribers.push_back(s);
        return value_reply(201, subscriber_json(s));
    });
    // Gives null for an unknown list and for an unknown subscriber alike, so both end in the same
    // 404. It captures nothing, and the handlers below keep their own copies of it.
    auto find_subscriber = [](RouteCall& c) -> FakeSubscriber* {
        FakeMailingList* l = c.model.list(c.params[0]);
        if (!l) return nullptr;
        for (auto& s : l->subscribers)
            if (s.id == c.params[1]) return &s;
        return nullptr;
    };
    route(Api, "POST", "/v1/lists/{}/subscribers/{}/unsubscribe", [find_subscriber](RouteCall& c) {
        if (!signed_in(c)) return unauthorized();
        FakeSubscriber* s = find_subscriber(c);
        if (!s) return error_reply(404, "not_found");
        // The entry stays in the list: the active count drops and the total does not. Repeating
        // the request gives 204 again.
        s->status = "unsubscribed";
        return FakeReply{204, {}, "", {}, "No Content"};
    });
    route(Api, "POST", "/v1/lists/{}/subscribers/{}/suppress", [find_subscriber](RouteCall& c) {
        if (!signed_in(c)) return unauthorized();
        FakeSubscriber* s = find_subscriber(c);
        if (!s) return error_reply(404, "not_found");
        const auto body = c.json_body();
        const json::Value* reason = body ? body->find("reason") : nullptr;
        s->status = "suppressed";
        // The reason is optional; a missing one, or one that is not a string, empties any reason
        // stored before.
        s->suppress_reason = reason && reason->is_string() ? reason->as_string() : std::string();
        return value_reply(200, subscriber_json(*s));
    });
    route(Api, "DELETE", "/v1/lists/{}/subscribers/{}", [](RouteCall& c) {
        if (!signed_in(c)) return unauthorized();
        FakeMailingList* l = c.model.list(c.params[0]);
        if (!l) return error_reply(404, "not_found");
        auto it = std::find_if(l->subscribers.begin(), l->subscribers.end(),
                               [&](const FakeSubscriber& s) { return s.id == c.params[1]; });
        if (it == l->subscribers.end()) return error_reply(404, "not_found");
        // Removes the entry itself, so the address can be subscribed again, which unsubscribing
        // does not allow.
        l->subscribers.erase(it);
        return FakeReply{204, {}, "", {}, "No Content"};
    });
    route(Api, "POST", "/v1/lists/{}/import", [](RouteCall& c) {
        if (!signed_in(c)) return unauthorized();
        FakeMailingList* l = c.model.list(c.params[0]);
        if (!l) return error_reply(404, "not_found");
        const auto body = c.json_body();
        const json::Value* rows = body ? body->find("rows") : nullptr;
        if (!rows || !rows->is_array() || rows->as_array().empty()) return error_reply(400, "rows_required");
        // 2000 rows are still accepted, 2001 are not.
        if (rows->as_array().size() > 2000) return error_reply(400, "too_many_rows");
        // Recorded before the rows are read, so the test sees the body as sent, including rows
        // passed over below. A refused import leaves no record.
        c.model.imports.emplace_back(l->id, *body);
        std::uint64_t added = 0;
        for (const auto& r : rows->as_array()) {
            const json::Value* email = r.find("email");
            // Such a row is passed over without failing the import and is not counted as added.
            if (!email || !email->is_string()) continue;
            FakeSubscriber s;
            // The size grows with each row: on a list of 4 the first two get "imp-5" and "imp-6".
            s.id = "imp-" + std::to_string(l->subscribers.size() + 1);
            s.email = email->as_string();
            if (const json::Value* n = r.find("name"); n && n->is_string()) s.name = n->as_string();
            s.unsubscribe_url = "https://lists.example/u/" + s.id;
            l->subscribers.push_back(std::move(s));
            ++added;
        }
        return value_reply(200, json::Object{{"added", added}, {"skipped", std::uint64_t{0}}});
    });
    route(Api, "GET", "/v1/lists/{}/export.csv", [](RouteCall& c) {
        if (!signed_in(c)) return unauthorized();
        FakeMailingList* l = c.model.list(c.params[0]);
        if (!l) return error_reply(404, "not_found");
        std::string csv = l->export_csv;
        // A scripted export is sent byte for byte; only without one is the file built from the
        // subscribers, whatever their status. A missing name leaves an empty cell between two
        // commas.
        if (csv.empty()) {
            csv = "email,name,status\n";
            for (const auto& s : l->subscribers)
                csv += csv_cell(s.email) + "," + csv_cell(s.name.value_or("")) + "," + s.status + "\n";
        }
        return FakeReply{200, {{"Content-Type", "text/csv; charset=utf-8"}}, csv, {}, "OK"};
    });
    route(Api, "POST", "/v1/lists/{}/mail-command", [](RouteCall& c) {
        if (!signed_in(c)) return unauthorized();
        FakeMailingList* l = c.model.list(c.params[0]);
        if (!l) return error_reply(404, "not_found");
        // Checked before the body, so a list without a command address gives this error whatever
        // was sent.
        if (!l->command_address) return error_reply(400, "no_command_address");
        const auto body = c.json_body();
        if (!body) return error_reply(400, "invalid_action");
        // Kept whole with the list's id for the test to inspect; the answer does not depend on its
        // content.
        c.model.mail_commands.emplace_back(l->id, *body);
        return value_reply(200, json::Object{{"result", "confirmation_sent"}});
    });
}

}  // namespace velta::test

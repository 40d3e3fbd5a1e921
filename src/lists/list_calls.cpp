/*
 * Turns each operation on mailing lists and their subscribers into one HTTP request and hands back
 * the service's JSON, its CSV text or plain success. A call that takes a list or subscriber
 * identifier checks it first and ends with that error before anything is sent, since the
 * identifier becomes part of the path. Strings and rows are taken by value and so live in the
 * coroutine, but the context and the endpoint are references that the caller must keep alive until
 * the task has ended.
 */
#include "lists/list_calls.h"

#include "core/ascii_case.h"
#include "core/ui_language.h"
#include "core/unicode_trim.h"
#include "json/writer.h"
#include "mail/mime/charset.h"

namespace velta::lists {

namespace {

// The charset parameter of a Content-Type value; UTF-8 when it names none.
std::string reply_charset(const http::Response& r) {
    // The lowered copy serves only to find the parameter; the value is cut from the original text
    // at the same position, as ASCII lowering keeps the length. "Text/CSV; Charset=ISO-8859-1;
    // header=present" gives "ISO-8859-1": the 8 skipped characters are "charset=", and the cut
    // falls at the next semicolon, or at the end without one. The first Content-Type header
    // decides, even when it names no charset.
    for (const auto& h : r.headers) {
        if (!ascii_iequals(h.name, "content-type")) continue;
        const std::string lower = ascii_lowered(h.value);
        const auto at = lower.find("charset=");
        if (at == std::string::npos) break;
        std::string value = h.value.substr(at + 8);
        value = value.substr(0, value.find(';'));
        return std::string(trim_unicode_whitespace(value));
    }
    return "utf-8";
}

std::string subscribers_path(std::string_view list_id) { return "/v1/lists/" + std::string(list_id) + "/subscribers"; }

// A call on one subscriber whose reply body nobody reads; both identifiers
// are checked before they go into the path.
Task<Result<Unit>> send_to_subscriber(const ListsContext& ctx, const ListsEndpoint& ep, std::string method,
                                      std::string list_id, std::string subscriber_id, std::string suffix) {
    auto id = lists_check_identifier(list_id);
    if (!id.ok()) co_return std::move(id).error();
    auto sub = lists_check_identifier(subscriber_id);
    if (!sub.ok()) co_return std::move(sub).error();
    const http::Client client = lists_http_client(ctx);
    // The path is built from the checked values, not from the raw arguments. A suffix brings its
    // own slash, and an empty one addresses the subscriber itself.
    const std::string path = subscribers_path(*id) + "/" + *sub + suffix;
    auto sending = lists_send(ctx, client, lists_request(std::move(method), ep, path));
    auto sent = co_await std::move(sending);
    if (!sent.ok()) co_return std::move(sent).error();
    co_return Unit{};
}

}  // namespace

QueryPairs subscriber_page_query(const SubscriberPageQuery& query) {
    // The defaults stand in for absent values only, so a given limit of 0 is sent as 0. An empty
    // query gives limit=100 and offset=0; a `q` of two spaces is left out, while " ann " is sent
    // with its spaces.
    QueryPairs out{{"limit", std::to_string(query.limit.value_or(100))},
                   {"offset", std::to_string(query.offset.value_or(0))}};
    if (query.status && !query.status->empty()) out.emplace_back("status", *query.status);
    if (query.q && !trim_unicode_whitespace(*query.q).empty()) out.emplace_back("q", *query.q);
    return out;
}

Task<Result<json::Value>> call_lists_all(const ListsContext& ctx, const ListsEndpoint& ep) {
    const http::Client client = lists_http_client(ctx);
    auto calling = lists_call_json(ctx, client, lists_request("GET", ep, "/v1/lists"));
    auto reply = co_await std::move(calling);
    if (!reply.ok()) co_return std::move(reply).error();
    // A missing member is not an error: a successful reply without "lists" reads as no lists,
    // while a failed call has already returned its error above.
    if (const json::Value* lists = reply->find("lists")) co_return *lists;
    co_return json::Value(json::Array{});
}

Task<Result<json::Value>> call_list_subscribers(const ListsContext& ctx, const ListsEndpoint& ep, std::string list_id,
                                                SubscriberPageQuery query) {
    auto id = lists_check_identifier(list_id);
    if (!id.ok()) co_return std::move(id).error();
    const http::Client client = lists_http_client(ctx);
    auto calling = lists_call_json(ctx, client, lists_request("GET", ep, subscribers_path(*id), subscriber_page_query(query)));
    co_return co_await std::move(calling);
}

Task<Result<json::Value>> call_subscriber_add(const ListsContext& ctx, const ListsEndpoint& ep, std::string list_id,
                                              std::string email, std::optional<std::string> name,
                                              std::string consent_source) {
    auto id = lists_check_identifier(list_id);
    if (!id.ok()) co_return std::move(id).error();
    std::string body;
    json::Writer w(body);
    w.begin_object();
    w.key("email");
    w.string(email);
    w.key("name");
    // The "name" key is written in either case, with null for an absent name, unlike the import
    // rows, which leave the key out.
    if (name) w.string(*name);
    else w.null_();
    w.key("consentSource");
    w.string(consent_source);
    w.end_object();
    const http::Client client = lists_http_client(ctx);
    auto calling = lists_call_json(ctx, client, lists_request("POST", ep, subscribers_path(*id), {}, std::move(body)));
    co_return co_await std::move(calling);
}

Task<Result<Unit>> call_subscriber_unsubscribe(const ListsContext& ctx, const ListsEndpoint& ep, std::string list_id,
                                               std::string subscriber_id) {
    auto sending = send_to_subscriber(ctx, ep, "POST", std::move(list_id), std::move(subscriber_id), "/unsubscribe");
    co_return co_await std::move(sending);
}

Task<Result<Unit>> call_subscriber_erase(const ListsContext& ctx, const ListsEndpoint& ep, std::string list_id,
                                         std::string subscriber_id) {
    // The empty suffix makes this a DELETE on the subscriber's own path, where unsubscribing is a
    // POST to a path below it.
    auto sending = send_to_subscriber(ctx, ep, "DELETE", std::move(list_id), std::move(subscriber_id), "");
    co_return co_await std::move(sending);
}

Task<Result<json::Value>> call_list_import(const ListsContext& ctx, const ListsEndpoint& ep, std::string list_id,
                                           std::vector<ImportRow> rows, std::string consent_source, bool confirm) {
    auto id = lists_check_identifier(list_id);
    if (!id.ok()) co_return std::move(id).error();
    std::string body;
    json::Writer w(body);
    w.begin_object();
    w.key("rows");
    w.begin_array();
    // Rows go out in the order given, duplicates included, and no rows give an empty array;
    // nothing is filtered or judged on this side.
    for (const auto& r : rows) {
        w.begin_object();
        w.key("email");
        w.string(r.email);
        if (r.name) {
            w.key("name");
            w.string(*r.name);
        }
        w.end_object();
    }
    w.end_array();
    w.key("consentSource");
    w.string(consent_source);
    // Passed through as given: one request is sent whether it is true or false, and what it
    // changes is up to the service.
    w.key("confirm");
    w.boolean(confirm);
    w.end_object();
    const http::Client client = lists_http_client(ctx);
    auto calling = lists_call_json(ctx, client,
                                   lists_request("POST", ep, "/v1/lists/" + *id + "/import", {}, std::move(body)));
    co_return co_await std::move(calling);
}

Task<Result<std::string>> call_list_export_csv(const ListsContext& ctx, const ListsEndpoint& ep, std::string list_id) {
    auto id = lists_check_identifier(list_id);
    if (!id.ok()) co_return std::move(id).error();
    const http::Client client = lists_http_client(ctx);
    // Uses lists_send rather than lists_call_json, because the reply is CSV text and its headers
    // are needed for the charset.
    auto sending = lists_send(ctx, client, lists_request("GET", ep, "/v1/lists/" + *id + "/export.csv"));
    auto sent = co_await std::move(sending);
    if (!sent.ok()) co_return std::move(sent).error();
    // The order in which the two arguments are evaluated does not matter: reply_charset reads only
    // the headers, and only the body is moved from.
    co_return mail::decode_charset_moved(reply_charset(*sent), std::move(sent->body));
}

std::string sending_domain(std::string_view email) {
    const auto at = email.rfind('@');
    return std::string(at == std::string_view::npos ? email : email.substr(at + 1));
}

Task<Result<json::Value>> call_domain_check(const ListsContext& ctx, const ListsEndpoint& ep, std::string email) {
    const http::Client client = lists_http_client(ctx);
    // Only the domain leaves the program, not the full address, and it travels as a query value,
    // so no identifier check applies.
    auto calling = lists_call_json(ctx, client,
                                   lists_request("GET", ep, "/v1/lists/domain-check", {{"domain", sending_domain(email)}}));
    co_return co_await std::move(calling);
}

}  // namespace velta::lists

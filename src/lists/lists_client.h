#pragma once
// The one road to the maker's lists service: where it lives (setting
// "listes_base_url", https only, or http to a loopback host for tests; the
// built-in URL otherwise, so the session token never goes to a host or
// scheme someone slipped into the settings), the directory session token it
// takes, identifiers that may stand in a URL path, one client per call
// (Accept-Language of the UI language, 20 seconds per request) and every
// failure turned into its localized text.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/credential_store.h"
#include "core/result.h"
#include "http/http_client.h"
#include "json/value.h"
#include "storage/db.h"

namespace velta::lists {

inline constexpr std::string_view kListsBaseUrlSetting = "listes_base_url";
inline constexpr std::chrono::milliseconds kListsTimeLimit{20000};

// "https://" + the lists service's host; no path.
std::string builtin_lists_base_url();

// What every call shares, handed in by the caller.
struct ListsContext {
    http::Environment http;
    Clock* clock = &system_clock();
    std::string builtin_base = builtin_lists_base_url();
    std::chrono::milliseconds limit = kListsTimeLimit;
};

struct ListsEndpoint {
    std::string base_url;  // never ends with "/"
    std::string token;     // the directory session token; never empty
};

// Blocking (settings and credential store): run on the blocking pool.
// Fails with the not-signed-in text when there is no directory session.
Result<ListsEndpoint> lists_service_endpoint(storage::Db& db, CredentialStore& store, std::string_view builtin_base);

http::Client lists_http_client(const ListsContext& ctx);

// Accepts a non-empty text of ASCII letters, digits, "-" and "_" only.
Result<std::string> lists_check_identifier(std::string_view id);

// The localized text of a service error code.
std::string lists_error_message(std::string_view code, unsigned status);
std::string lists_not_signed_in_text();

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// base + path (+ "?" and the form-encoded pairs), the bearer token, and a
// compact JSON body (its text) with its Content-Type when one is given.
http::Request lists_request(std::string method, const ListsEndpoint& endpoint, std::string_view path,
                            const QueryPairs& query = {}, std::optional<std::string> json_body = std::nullopt);

// A 2xx response (body unread by the caller's choice), or the failure text.
Task<Result<http::Response>> lists_send(const ListsContext& ctx, const http::Client& client, http::Request request);
// The reply as JSON; null for 204.
Task<Result<json::Value>> lists_call_json(const ListsContext& ctx, const http::Client& client, http::Request request);

// ASCII letters lowered, every other byte kept.
std::string ascii_lowered(std::string_view text);

// A JSON string member that is not empty; absent otherwise.
std::optional<std::string> json_text_member(const json::Value& value, std::string_view name);

}  // namespace velta::lists

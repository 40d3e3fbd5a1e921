#pragma once
// Where the maker's mail API lives and how its clients are built: the
// stored base URL (setting "api_base_url") or the built-in default, the
// URL rules every configurable service URL passes, the API key from the
// credential store, and the mail-API HTTP client, which follows redirects
// itself, checking each hop and never carrying a credential to another host.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/credential_store.h"
#include "core/result.h"
#include "http/http_client.h"
#include "http/url.h"
#include "storage/db.h"

namespace velta::api {

inline constexpr std::string_view kApiBaseUrlSetting = "api_base_url";
inline constexpr std::string_view kProductVersion = "0.2.3";
inline constexpr int kMaxRedirects = 10;

// "https://" + the deployment's mail-API host; no path, no trailing slash.
std::string default_api_base_url();

struct ApiConfig {
    std::string base_url;
    std::optional<std::string> api_key;
};

struct ApiAccess {
    std::string base_url;  // without a trailing "/"
    std::optional<std::string> bearer;
};

// https with a host, or http to a loopback host.
bool is_allowed_service_url(const http::UrlParts& url);

// The services whose base URL the user may set; their word in URL errors.
enum class ServiceUrl { MailApi, Directory };

// The input trimmed and without trailing slashes, exactly as typed, when it
// parses and passes the URL rules; else an invalid-kind error in the UI
// language naming the service.
Result<std::string> normalize_service_url(std::string_view input, ServiceUrl service);
// Stores the normalised base URL, or the empty text (the default) for an
// absent or blank one; an invalid URL leaves the setting as it was.
Result<> save_api_base_url(storage::Db& db, const std::optional<std::string>& base_url);
// The stored text unchanged when its trimmed form is a non-empty allowed
// URL, else a copy of the default.
std::string base_url_or_default(const std::optional<std::string>& stored, std::string_view fallback);

// The directory session's token (none when signed out), from the directory
// configuration, which lives above this layer.
using SessionTokenSource = std::function<Result<std::optional<std::string>>()>;

// Blocking (database and credential store): run on the blocking pool.
Result<ApiConfig> load_api_settings(storage::Db& db, CredentialStore& store);
// The bearer is the API key, else the directory session token; a failure to
// read the session is dropped (no bearer).
Result<ApiAccess> api_load_access(storage::Db& db, CredentialStore& store, const SessionTokenSource& session = {});

// The mail API's clients: user agent "Corvane/" + version, Accept-Language
// of the UI language when built, 8 or 20 seconds unless a request says
// otherwise. Requests go through api_send.
http::Client api_http_client(const http::Environment& env, std::size_t max_body = 1024 * 1024);
http::Client api_http_client_long(const http::Environment& env, std::size_t max_body = 1024 * 1024);

// The service's error reply: {"error": "<code>", …}.
struct ErrorBody {
    std::string error;
};

// The service's code of a failed reply, else "http_" and the status.
std::string api_error_code(const http::Response& response);
// A reply whose body could not be taken: "http_" and its status.
std::string api_error_code(const http::HttpError& failure);

// Sends through `client`, following up to ten redirects: each hop must pass
// is_allowed_service_url, and an Authorization header is dropped once the
// scheme, host or port changes.
Task<http::Outcome> api_send(const http::Client& client, http::Request request);

}  // namespace velta::api

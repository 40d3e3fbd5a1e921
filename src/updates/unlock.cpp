/*
 * Exchanges the password the user typed for a device token and stores it. unlock takes the first
 * update endpoint, keeps only its origin, posts the password to the device address built on it,
 * and passes the token from the reply to the token store on the blocking pool. The address is
 * checked before the request is built, so a refused endpoint never receives the password.
 */
#include "updates/unlock.h"

#include "http/form_encoding.h"
#include "http/url.h"
#include "json/parse.h"
#include "json/writer.h"
#include "core/runtime.h"

namespace velta::updates {

PluginResult<std::string> endpoint_origin(std::string_view endpoint) {
    auto parts = http::parse_url(endpoint);
    // The password goes to this address: only over TLS, or to this machine.
    if (!parts || !tls_or_loopback(endpoint)) return PluginError::invalid_endpoint(std::string(endpoint));
    std::string origin = parts->scheme + "://";
    // A colon in the host can only mean an IPv6 address, which needs its brackets back: "::1" with
    // port 8080 becomes "[::1]:8080".
    origin += parts->host.find(':') != std::string::npos ? "[" + parts->host + "]" : parts->host;
    const int default_port = parts->scheme == "https" ? 443 : 80;
    if (parts->port != 0 && parts->port != default_port) origin += ":" + std::to_string(parts->port);
    return origin;
}

Task<PluginResult<>> unlock(const Zav& zav, std::string password) {
    const auto endpoints = current_endpoints(zav.files, zav.config);
    // An empty list must stop here, as front() on it is undefined.
    if (endpoints.empty()) co_return PluginError::invalid_endpoint("");
    auto origin = endpoint_origin(endpoints.front());
    if (!origin) co_return origin.error();
    http::Client client(zav.sign_in.http, {});
    // Project and channel are encoded as path parameters so that their text stays within its own
    // segment.
    const std::string url = origin.value() + "/api/v1/projects/" + http::encode_path_parameter(zav.config.project) +
                            "/channels/" + http::encode_path_parameter(current_channel(zav.files, zav.config)) +
                            "/devices";
    // Label and password go through the JSON quoting, since a quote or backslash in a password
    // would otherwise break the body.
    std::string body = "{\"label\":";
    json::append_quoted(body, zav.app_name);
    body += ",\"password\":";
    json::append_quoted(body, password);
    body += "}";
    http::Request request{.method = "POST", .url = url};
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(body);
    auto sending = client.send(std::move(request));
    auto outcome = co_await std::move(sending);
    if (auto* e = std::get_if<http::HttpError>(&outcome)) co_return PluginError::network(e->text);
    const auto& reply = std::get<http::Response>(outcome);
    // Any status outside 200 to 299 is a refusal carrying that status; the reply's body is not
    // read then.
    if (reply.status < 200 || reply.status > 299)
        co_return PluginError::unlock_refused(static_cast<std::uint16_t>(reply.status));
    auto doc = json::parse(reply.body);
    if (!doc.ok()) co_return PluginError::network(doc.error().text());
    std::string token;
    if (const auto* obj = doc.value().if_object()) {
        if (const auto* t = obj->find("token"); t && t->is_string()) token = t->as_string();
    }
    // The job borrows `token` and `zav`; awaiting it at once keeps this frame, and so the token,
    // alive until the write is done.
    auto storing = run_blocking(zav.sign_in.http.blocking, [&zav, &token] { return store_unlock_token(zav.files, token); });
    co_return co_await std::move(storing);
}

PluginResult<> lock(const Zav& zav) { return remove_tokens(zav.files); }

}  // namespace velta::updates

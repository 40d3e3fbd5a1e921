/*
 * Sends CardDAV requests with Basic authentication and follows redirects itself. carddav_client
 * binds the HTTP client, its limits and the login together; dav_request then loops, one request
 * per hop, until it has an answer or an error. HTTP failures and statuses are turned into
 * user-facing errors here, so callers receive either the final address with valid UTF-8 text or an
 * error ready to show.
 */
#include "carddav/dav_client.h"

#include <algorithm>
#include <span>

#include "carddav/carddav_texts.h"
#include "carddav/dav_url.h"
#include "core/base64.h"
#include "text/utf8_lossy.h"

namespace velta::carddav {

namespace {

// Encodes `user:password` in base64, so `a` and `b` give `Basic YTpi`.
std::string basic_authorization(std::string_view user, std::string_view password) {
    std::string pair;
    // Reserving the exact length keeps the appends from reallocating, so the pair is built in the
    // one buffer that the fill below runs over.
    pair.reserve(user.size() + 1 + password.size());
    pair.append(user).append(":").append(password);
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size());
    std::string header = "Basic " + base64_encode(bytes);
    std::fill(pair.begin(), pair.end(), '\0');
    return header;
}

// Accepts tab and printable ASCII only: a raw UTF-8 byte such as 0xC3 is refused. An empty value
// passes and is left to resolve_href.
bool usable_location(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

}  // namespace

Result<CardDavClient> carddav_client(const http::Environment& env, std::string username, std::string password,
                                     DavLimits limits) {
    if (!env.engine) return http_client_failed("no HTTP engine");
    http::ClientOptions options;
    options.timeout = limits.timeout;
    options.max_body = limits.max_answer;
    return CardDavClient{http::Client(env, std::move(options)), std::move(username), std::move(password)};
}

Task<Result<DavAnswer>> dav_request(const CardDavClient& client, std::string method, std::string url,
                                    std::string depth, std::string body) {
    // Kept unchanged through the loop: credentials go by the first address, not by the previous
    // hop.
    const std::string origin = url;
    std::string current = std::move(url);
    for (int attempt = 0;; ++attempt) {
        // Attempt 0 is the original request, so a limit of 5 would allow six requests, and a fifth
        // redirect is still followed.
        if (attempt > kMaxRedirects) co_return too_many_redirects();
        // Built anew for each hop because send takes it over; method, depth and body are repeated
        // unchanged.
        http::Request request;
        request.method = method;
        request.url = current;
        request.headers.push_back({"Depth", depth});
        request.headers.push_back({"Content-Type", "application/xml; charset=utf-8"});
        // A hop to another origin is sent without the login; a later hop back to the first origin
        // carries it again.
        if (same_origin(origin, current))
            request.headers.push_back({"Authorization", basic_authorization(client.username, client.password)});
        request.body = body;
        auto sending = client.http.send(std::move(request));
        http::Outcome outcome = co_await std::move(sending);
        if (auto* failed = std::get_if<http::HttpError>(&outcome)) {
            // The size cap is recognised by its exact text, so this literal must match the HTTP
            // client's wording, or the error falls through to the bare message below.
            const bool over_cap = failed->stage == http::HttpError::Stage::Body &&
                                  failed->text == "response body too large";
            if (failed->stage == http::HttpError::Stage::Send || over_cap) co_return unreachable(failed->text);
            co_return AppError::message(failed->text);
        }
        auto& response = std::get<http::Response>(outcome);
        const long status = response.status;
        if (status >= 300 && status <= 399) {
            auto location = response.header("location");
            if (!location || !usable_location(*location)) co_return redirect_without_destination();
            // A relative location is resolved against the address that sent it, which after one
            // hop is no longer the first.
            auto next = resolve_href(current, *location);
            if (!next.ok()) co_return next.error();
            current = std::move(next).value();
            continue;
        }
        if (status == 401 || status == 403) co_return credentials_rejected();
        if (status == 404) co_return no_book_here();
        if (status >= 200 && status <= 299) {
            // Valid text is moved without a copy; only other bytes go through the lossy
            // conversion.
            std::string text = mail::is_valid_utf8_text(response.body) ? std::move(response.body)
                                                                        : mail::utf8_lossy(response.body);
            // Returns the address that finally answered, which differs from the requested one
            // after a redirect.
            co_return DavAnswer{std::move(current), std::move(text)};
        }
        co_return unexpected_status(status);
    }
}

}  // namespace velta::carddav

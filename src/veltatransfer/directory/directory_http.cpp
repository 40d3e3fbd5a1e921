/*
 * Builds the client and requests that the directory and account calls share, and sends them under
 * one time limit. A caller makes a client from its context, composes a request, then awaits
 * directory_send, which turns a timeout or transport error into a DirectoryFailure and hands back
 * any reply, whatever its status, for the caller to judge.
 */
#include "veltatransfer/directory/directory_http.h"

#include "api/api_settings.h"
#include "core/ui_language.h"
#include "core/with_timeout.h"
#include "json/writer.h"
#include "veltatransfer/directory/directory_texts.h"

namespace velta::veltatransfer {

http::Client directory_http_client(const DirectoryContext& ctx, std::size_t max_body) {
    http::ClientOptions options;
    options.default_headers = {{"accept-language", std::string(ui_language_code(ui_language()))}};
    options.timeout = ctx.limit;
    options.max_body = max_body;
    return http::Client(ctx.http, std::move(options));
}

http::Request directory_request(std::string method, std::string url, const std::optional<std::string>& bearer,
                                const std::optional<json::Value>& body) {
    http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    if (bearer) request.headers.push_back({"authorization", "Bearer " + *bearer});
    if (body) {
        request.headers.push_back({"content-type", "application/json"});
        request.body = json::to_text(*body);
    }
    return request;
}

// Both ctx and client are held by reference across the await, so the caller must keep them alive
// until the task is done.
Task<DirectoryResult<http::Response>> directory_send(const DirectoryContext& ctx, const http::Client& client,
                                                     http::Request request) {
    // The limit runs on the injectable clock as well as in the client, so
    // that it covers every redirect hop together.
    auto sent = api::api_send(client, std::move(request));
    std::optional<http::Outcome> outcome = co_await with_timeout(*ctx.clock, ctx.limit, std::move(sent));
    // An empty optional means the limit ran out before the client gave any outcome.
    if (!outcome) {
        DirectoryFailure f = directory_failure(connection_failed_text("operation timed out"));
        f.before_reply = true;
        co_return f;
    }
    if (auto* e = std::get_if<http::HttpError>(&*outcome)) {
        // A body error comes once a reply has begun, so before_reply stays false: the service did
        // answer.
        if (e->stage == http::HttpError::Stage::Body) co_return directory_failure(unreadable_reply_text(e->text));
        DirectoryFailure f = directory_failure(connection_failed_text(e->text));
        f.before_reply = true;
        co_return f;
    }
    co_return std::get<http::Response>(std::move(*outcome));
}

}  // namespace velta::veltatransfer

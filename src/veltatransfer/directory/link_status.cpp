/*
 * Fetches the status of a device link from the account service, with the session token as bearer,
 * and builds the deep link that carries a link code.
 */
#include "veltatransfer/directory/link_status.h"

#include "http/form_encoding.h"
#include "veltatransfer/directory/directory_read.h"

namespace velta::veltatransfer {

Task<DirectoryResult<LinkStatus>> link_fetch_status(DirectoryContext ctx, DirectoryConfig config,
                                                    std::string link_id) {
    const http::Client client = directory_http_client(ctx);
    auto request = directory_request("GET", config.api_base_url() + "/v1/link/" + http::encode_path_parameter(link_id),
                                     config.session_token);
    // The request is already built at this point, but nothing has been sent.
    if (!config.session_token) co_return directory_failure(not_signed_in_text());
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    co_return directory_read_json<LinkStatus>(*sent);
}

std::string device_link_deep_link(std::string_view link_code, std::string_view api_base,
                                  std::string_view builtin_api_base) {
    std::string link = "corvane://link/" + std::string(link_code);
    // Only api_base loses its trailing slashes, so builtin_api_base must come without them. A base
    // that differs just by a final slash gives the short link; another one is added
    // percent-encoded, with its slashes as given.
    if (without_trailing_slashes(api_base) == builtin_api_base) return link;
    return link + "?a=" + http::percent_encode_component(api_base);
}

}  // namespace velta::veltatransfer

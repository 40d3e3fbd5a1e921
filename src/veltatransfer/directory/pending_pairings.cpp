/*
 * Fetches the waiting pairings with one authorized GET and unwraps the list from the object that
 * carries it in the reply, stopping at the first failure.
 */
#include "veltatransfer/directory/pending_pairings.h"

#include "veltatransfer/directory/directory_read.h"
#include "veltatransfer/directory/identity_token.h"

namespace velta::veltatransfer {

Task<DirectoryResult<std::vector<PendingPairing>>> directory_pending_pairings(DirectoryContext ctx,
                                                                             DirectoryConfig config) {
    const http::Client client = directory_http_client(ctx);
    auto token = co_await directory_identity_token(ctx, config);
    if (!token.ok()) co_return std::move(token).failure();
    auto request = directory_request("GET", config.directory_base_url() + "/v1/pairing/pending", *token);
    auto sent = co_await directory_send(ctx, client, std::move(request));
    if (!sent.ok()) co_return std::move(sent).failure();
    auto wrap = directory_read_json<Wrap>(*sent);
    if (!wrap.ok()) co_return std::move(wrap).failure();
    // Reached only after the wrap.ok() test, so an empty list here means the reply was read and
    // held no pairings, not that a step failed.
    co_return std::move(wrap).value().pairings;
}

}  // namespace velta::veltatransfer

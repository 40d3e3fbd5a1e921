#pragma once
// The device-link steps at the account service, over the directory client:
// the offering device creates, cancels and delivers with its session token;
// the joining device resolves a code, joins and fetches the result with no
// credential but the join secret. Every link id goes into the path as one
// percent-encoded segment.

#include <string>

#include "core/async.h"
#include "records/directory.h"
#include "records/directory_replies.h"
#include "records/sync.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/directory/directory_failure.h"
#include "veltatransfer/directory/directory_http.h"

namespace velta::sync {

using veltatransfer::DirectoryConfig;
using veltatransfer::DirectoryContext;
using veltatransfer::DirectoryResult;

// The API base without its trailing slashes, "/v1/link/", the id as one segment.
std::string link_url(std::string_view api_base, std::string_view link_id);

// POST "/v1/link" with no body.
Task<DirectoryResult<LinkCreated>> link_create(DirectoryContext ctx, DirectoryConfig config);
// DELETE "/v1/link/{id}"; any reply counts as done.
Task<DirectoryResult<Unit>> link_cancel_request(DirectoryContext ctx, DirectoryConfig config, std::string link_id);
// POST "/v1/link/{id}/deliver" with {"sealed"}.
Task<DirectoryResult<Unit>> link_deliver(DirectoryContext ctx, DirectoryConfig config, std::string link_id,
                                         Envelope sealed);
// POST "/v1/link/resolve" with {"code"}; the reply's string "linkId".
Task<DirectoryResult<std::string>> link_resolve(DirectoryContext ctx, std::string api_base, std::string code);
// POST "/v1/link/{id}/join" with {"ephPub"}; the reply's string "joinSecret".
Task<DirectoryResult<std::string>> link_join_request(DirectoryContext ctx, std::string api_base, std::string link_id,
                                                     EphPub eph_pub);
// GET "/v1/link/{id}/result" with "x-link-secret".
Task<DirectoryResult<LinkResult>> link_fetch_result(DirectoryContext ctx, std::string api_base, std::string link_id,
                                                    std::string join_secret);

}  // namespace velta::sync

#pragma once
// The device-link calls of the directory client: the state of a link, and
// the deep link a second device opens (also drawn as a QR code).

#include <string>
#include <string_view>

#include "core/async.h"
#include "records/directory_replies.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/directory/directory_failure.h"
#include "veltatransfer/directory/directory_http.h"

namespace velta::veltatransfer {

// GET "/v1/link/{id}" at the account service, the id as one path segment.
Task<DirectoryResult<LinkStatus>> link_fetch_status(DirectoryContext ctx, DirectoryConfig config,
                                                    std::string link_id);

// "corvane://link/{code}" for the built-in account service, else
// "corvane://link/{code}?a={api base, percent-encoded}".
std::string device_link_deep_link(std::string_view link_code, std::string_view api_base,
                                  std::string_view builtin_api_base);

}  // namespace velta::veltatransfer

#pragma once
// The directory's published transfer keys: publishing one identity's
// bundle under a device label, and looking up the bundles of an address,
// every one checked before the caller may encrypt to any of them.

#include <string>
#include <string_view>

#include "core/async.h"
#include "core/result.h"
#include "records/directory.h"
#include "records/keys.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/directory/directory_failure.h"
#include "veltatransfer/directory/directory_http.h"

namespace velta::veltatransfer {

// "appareil" (in every language) when the label is blank, else the label as typed.
std::string publish_label(std::string_view label);

// POST "/v1/keys" with {"bundle", "label", "replace": false}; the reply's
// body is not read.
Task<DirectoryResult<Unit>> directory_publish_key(DirectoryContext ctx, DirectoryConfig config, PublicBundle bundle,
                                                  std::string label);

// POST "/v1/keys" with {"bundle", "label": "clé du compte" (in every
// language), "replace"}: the account key for one address.
Task<DirectoryResult<Unit>> directory_publish_account_key(DirectoryContext ctx, DirectoryConfig config,
                                                          PublicBundle bundle, bool replace);

// The address as it is looked up: trimmed, then full Unicode lower case.
std::string lookup_address(std::string_view email);

// GET "/v1/keys/" + the address as one path segment; the reply as read,
// unchecked.
Task<DirectoryResult<LookupResult>> directory_lookup_keys(DirectoryContext ctx, DirectoryConfig config,
                                                          std::string address);

// Every bundle verified and of `address` (in its looked-up form), in order;
// the first that is not fails the whole answer with
// "invalid directory bundle ({email}): {reason}".
Result<> check_lookup_bundles(const LookupResult& found, std::string_view address);

}  // namespace velta::veltatransfer

#pragma once
// The key GnuPG would use for an address, read from its colon listing, and
// the small readers of colon listings and user IDs.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/security/pgp/gpg_runner.h"

namespace velta::mail {

// The fingerprint of the best usable key for `address` in the public
// (secret false) or secret keyring; none for every problem.
std::optional<std::string> gpg_list_keys(const GpgHome& home, std::string_view address, bool secret,
                                         const GpgLimits& limits = {});
// The choice over a listing text, without running gpg.
std::optional<std::string> choose_key_from_listing(std::string_view listing, std::string_view normalized_address,
                                                   bool secret);

// "\xHH" escapes decoded; the result read as lossy UTF-8.
std::string gpg_colon_unescape(std::string_view field);
// The address in a user ID, lower-cased; none without an "@".
std::optional<std::string> uid_email(std::string_view uid);
std::optional<std::string> uid_display_name(std::string_view uid);
// Field 10 of every "fpr:" line, in order.
std::vector<std::string> listing_fingerprints(std::string_view listing);
// Whether importing `offered` would replace a different stored key that the
// user has not agreed to replace.
bool key_conflicts(const std::optional<std::string>& stored, std::string_view offered,
                   const std::optional<std::string>& accepted);

// Fields of one colon record (every ':' separates).
std::vector<std::string_view> colon_fields(std::string_view line);

}  // namespace velta::mail

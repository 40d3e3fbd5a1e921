#pragma once
// Which Authentication-Results a message may be trusted with: only those the
// account's own mailbox provider wrote.

#include <optional>
#include <string>
#include <string_view>

#include "records/mail_security.h"

namespace velta::search {

// Trimmed, trailing dots cut, lower case; the last two labels, or three when
// the last is a two-letter country code under a generic second level.
std::string registrable_domain(std::string_view host);

// The provider name of a known mailbox provider's domain, else the domain.
std::string provider_of_domain(std::string_view registrable);

// `results` when the provider of its authserv-id is the provider of the
// account's IMAP host; results without an authserv-id only for microsoft.
std::optional<AuthResults> keep_auth_results_from_own_provider(const std::optional<AuthResults>& results,
                                                               std::string_view imap_host);

}  // namespace velta::search

#pragma once
// Which Authentication-Results a message may be trusted with: only those the
// account's own mailbox provider wrote.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/mail_security.h"

namespace velta::search {

// Trimmed, trailing dots cut, lower case; the last two labels, or three when
// the last is a two-letter country code under a generic second level.
std::string registrable_domain(std::string_view host);

// The provider name of a known mailbox provider's domain, else the domain.
std::string provider_of_domain(std::string_view registrable);

// The host a Received header names after "by", lower-cased; none when
// there is no "by" or its value is not a host name (an address, a single
// label, a bracketed literal).
std::optional<std::string> received_by_host(std::string_view received);

// Whether an Authentication-Results header may be believed given the "by"
// hosts of the Received headers above it: none of them may belong to
// another provider than the one the header claims (its authserv-id's, or
// microsoft's for a header without one, the only kind such headers are
// believed from). A header the sender wrote lies below the first hop that
// took the mail from the sender, so it never passes once that hop is
// another provider's.
bool auth_results_above_foreign_hops(const std::optional<std::string>& authserv_id,
                                     const std::vector<std::string>& received_above);

// `results` when the provider of its authserv-id is the provider of the
// account's IMAP host; results without an authserv-id only for microsoft.
std::optional<AuthResults> keep_auth_results_from_own_provider(const std::optional<AuthResults>& results,
                                                               std::string_view imap_host);

}  // namespace velta::search

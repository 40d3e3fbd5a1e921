#pragma once
// Whether a message's DMARC result passes for the domain of an address.

#include <string_view>

#include "records/mail_security.h"

namespace velta::search {

// True when `dmarc` is exactly "pass" and `dmarcFrom` names the address's
// domain (both compared after lower-casing, trailing dots and IDNA to-ASCII).
bool dmarc_passes_for_address(const AuthResults& results, std::string_view address);

}  // namespace velta::search

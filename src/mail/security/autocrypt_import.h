#pragma once
// The blocking-pool body of the Autocrypt key import: check the key against
// the mail, ask before replacing a different key, import narrowed to the
// sender's own user ID.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "mail/security/der/der_element.h"
#include "mail/security/pgp/gpg_process.h"
#include "records/mail_security.h"

namespace velta::mail {

// `trusted` are the mail's Authentication-Results only when they come from
// the account's own provider; `replace` is the offered fingerprint the user
// agreed to take in place of the current key. Fails only when gpg's import
// fails.
Result<AutocryptImportResult> autocrypt_import_blocking(ByteView key_data, std::string_view autocrypt_addr,
                                                        std::string_view from_address,
                                                        const std::optional<AuthResults>& trusted,
                                                        const std::optional<std::string>& replace,
                                                        const GpgLimits& limits = {});

}  // namespace velta::mail

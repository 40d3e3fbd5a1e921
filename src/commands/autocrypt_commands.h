#pragma once
// Taking a sender's Autocrypt key from a cached mail into the GnuPG keyring.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

// {accountId, folder, uid, replace?}: the AutocryptImportResult.
Task<void> import_autocrypt_key(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands

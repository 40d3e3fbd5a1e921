#pragma once
// Encrypted mail on demand: opening S/MIME and OpenPGP messages, and the
// composer's question which recipients can receive encrypted mail.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

// {accountId, recipients}: the EncryptionCoverage of both schemes.
Task<void> encryption_coverage(app::AppHandle& app, platform::Invocation& call);

// {dataB64, from?}: the SmimeDecryptResult; a message that does not open is
// an answer with `error`, not a failed command.
Task<void> decrypt_smime_mail(app::AppHandle& app, platform::Invocation& call);

// {dataB64, inline, from?}: the DecryptedMail, or the localized gpg failure.
// Needs no database, so it works while the database still opens.
Task<void> decrypt_openpgp_mail(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands

#pragma once
// The key envelope run on the blocking pool, one envelope at a time in the
// whole process: an envelope from the service may ask for 512 MiB, and two
// at once must not add up. The inputs are owned by the job; the password is
// wiped when it ends. A job that fails outright comes back as a
// bare-message error with the runtime's text.

#include <optional>
#include <string>

#include "core/result.h"
#include "core/runtime.h"
#include "core/secret_bytes.h"

namespace velta::transfer {

// The envelope text for the backup sealing.
Task<Result<std::string>> key_envelope_seal_job(BlockingExecutor pool, SecretBytes plaintext, std::string password,
                                                std::string context);

// The opened bytes, or none when the envelope does not open with this
// password and context.
Task<Result<std::optional<SecretBytes>>> key_envelope_open_job(BlockingExecutor pool, std::string envelope,
                                                               std::string password, std::string context);

}  // namespace velta::transfer

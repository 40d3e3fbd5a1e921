#pragma once
// Random bytes from the system generator for keys, IVs and substitutes.

#include <cstddef>

#include "core/result.h"
#include "core/secret_bytes.h"

namespace velta::mail {

// n bytes, or the generator's error (the partial buffer is wiped).
Result<SecretBytes> secure_random_bytes(std::size_t n);

}  // namespace velta::mail

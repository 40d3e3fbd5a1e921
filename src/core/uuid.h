#pragma once
// Random identifiers: UUID version 4 in the 36-character lower-case
// hyphenated form, from the system's random source.

#include <string>

#include "core/credential_store.h"
#include "core/result.h"

namespace velta {

// A failed random source is an error: no other source is used.
Result<std::string> new_uuid_v4();
Result<std::string> new_uuid_v4(const RandomFill& fill);

}  // namespace velta

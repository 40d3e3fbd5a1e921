#pragma once
// UTCTime and GeneralizedTime in their "Z" forms, as Unix seconds.

#include <cstdint>
#include <optional>

#include "mail/security/der/der_element.h"

namespace velta::mail {

// Whole seconds only: fractions and numeric offsets give none.
std::optional<std::int64_t> der_time_to_unix(const DerElement& element);

}  // namespace velta::mail

#pragma once
// An identity's self-signed public bundle. Both signatures are
// deterministic, so one identity always gives the same bundle.

#include "records/keys.h"
#include "veltatransfer/identity/identity.h"

namespace velta::transfer {

PublicBundle vltr_public_bundle(const VltrIdentity& id);

}  // namespace velta::transfer

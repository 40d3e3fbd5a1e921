#pragma once
// Whether a change of an account's settings moves it away from what its
// secrets and its running connections were for: other servers, security or
// protocol, another sign-in method or provider, or the certificate
// allowance turned on (turning it off only asks more of the same servers).

#include "records/account.h"

namespace velta::accounts {

bool moves_away(const Account& here, const Account& arriving);

}  // namespace velta::accounts

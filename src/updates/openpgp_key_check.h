#pragma once
// Whether downloaded bytes are OpenPGP public keys and nothing else, as gpg
// reads them in a throwaway home (no keyring of the user is read or
// written): the repository key is checked so before root installs it.

#include <optional>
#include <string>
#include <string_view>

namespace velta::updates {

// None when `bytes` hold at least one public key and no secret key and gpg
// reads them whole; else why not. `gpg` is the program's absolute path.
// Blocking.
std::optional<std::string> openpgp_public_key_refusal(const std::string& gpg, std::string_view bytes);

}  // namespace velta::updates

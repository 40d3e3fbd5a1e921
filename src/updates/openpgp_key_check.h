#pragma once
// The repository key as root will install it: OpenPGP public keys and
// nothing else, as gpg reads them in a throwaway home (no keyring of the
// user is read or written), in the binary form APT reads from a ".gpg"
// keyring, so an ASCII-armoured key is dearmoured first.

#include <string>
#include <string_view>
#include <variant>

namespace velta::updates {

struct KeyRefusal {
    std::string text;
};

// The keyring's bytes: `bytes` themselves when they are binary packets,
// else their dearmoured form; refused when gpg does not read them whole as
// at least one public key and no secret key. `gpg` is the program's
// absolute path. Blocking.
std::variant<std::string, KeyRefusal> openpgp_public_keyring(const std::string& gpg, std::string_view bytes);

}  // namespace velta::updates

#pragma once
// The locally made values of an authorization request: the PKCE pair
// (verifier and its S256 challenge) and the state value, both from the
// system random source and written as base64url without padding. A failed
// random source ends the sign-in: no other source is used.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/credential_store.h"
#include "core/result.h"

namespace velta::oauth {

struct PkcePair {
    std::string verifier;   // 43 characters
    std::string challenge;  // 43 characters
};

// SHA-256 of the verifier's bytes, base64url.
std::string s256_challenge(std::string_view verifier);

// `fill` is the random source (fill_random in the application).
Result<PkcePair> generate_pkce(const RandomFill& fill);
// 22 characters.
Result<std::string> generate_state(const RandomFill& fill);

}  // namespace velta::oauth

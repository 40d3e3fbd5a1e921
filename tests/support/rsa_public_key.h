#pragma once
// The rsaEncryption SubjectPublicKeyInfo (DER) of a modulus and an exponent,
// for tests that make issuer keys from numbers of their own.

#include <openssl/bn.h>

#include <cstdint>
#include <vector>

namespace corvane_test {

// Throws std::runtime_error when OpenSSL refuses the numbers.
std::vector<std::uint8_t> rsa_encryption_spki(const BIGNUM* n, const BIGNUM* e);

}  // namespace corvane_test

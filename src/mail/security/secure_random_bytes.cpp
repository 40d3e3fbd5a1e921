/*
 * Fills a zeroed buffer with random bytes and moves it into SecretBytes, or wipes it and passes
 * the error on.
 */
#include "mail/security/secure_random_bytes.h"

#include <openssl/crypto.h>

#include <vector>

#include "core/random.h"

namespace velta::mail {

Result<SecretBytes> secure_random_bytes(std::size_t n) {
    std::vector<std::uint8_t> buf(n, 0);
    auto filled = fill_random(buf);
    if (!filled.ok()) {
        if (!buf.empty()) OPENSSL_cleanse(buf.data(), buf.size());
        return std::move(filled).error();
    }
    return SecretBytes(std::move(buf));
}

}  // namespace velta::mail

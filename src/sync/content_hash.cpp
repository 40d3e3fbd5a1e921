/*
 * Serialises the value, hashes that text and hex-encodes the first half of the 32-byte digest, so
 * the result has 32 characters.
 */
#include "sync/content_hash.h"

#include <openssl/sha.h>

#include "core/sha256_hex.h"
#include "json/writer.h"

namespace velta::sync {

std::string sync_content_hash(const json::Value& data) {
    const std::string text = json::to_text(data);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return lower_hex(std::span<const unsigned char>(digest, 16));
}

}  // namespace velta::sync

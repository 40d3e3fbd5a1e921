#pragma once
// The sealed text of one synced element, "v1.{keyId}.{nonce}.{ciphertext}"
// (AES-256-GCM, base64url without padding), and the element's opaque id.
// Nothing but the content is authenticated: the receiver checks the opened
// plaintext against the element it claims to be.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/secret_bytes.h"
#include "sync/run/sync_keys.h"
#include "veltatransfer/pqc/random_source.h"

namespace velta::sync {

Result<std::string> sync_seal_element(const SyncKeys& keys, std::span<const std::uint8_t> plaintext,
                                      transfer::RandomSource& random = transfer::system_random());

// The plaintext; none when the text was sealed under another key id (the
// id is compared before anything is decoded).
Result<std::optional<SecretBytes>> sync_open_element(const SyncKeys& keys, std::string_view sealed);

// 22 characters of base64url, the same on every device holding the keys.
std::string sync_element_id(const SyncKeys& keys, std::string_view collection, std::string_view id);

// Whether the text has the form of an element id.
bool is_b64url_id22(std::string_view text);

}  // namespace velta::sync

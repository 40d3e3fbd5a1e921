#pragma once
// The anonymous image tokens' formats: the week they belong to, the message
// the issuer signs blindly, and the token text spent at the image proxy.

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/tokens/blind_rsa.h"

namespace velta::api {

inline constexpr std::string_view kImageTokenLabel = "corvane-img-token-v1";
using TokenNonce = std::array<std::uint8_t, 32>;

// Unix time of Monday 00:00:00 UTC of the UTC week holding `moment`.
std::int64_t current_week_start(std::chrono::system_clock::time_point moment);
std::int64_t week_start_of_unix(std::int64_t unix_seconds);

// Label, week start (signed 64-bit big-endian), nonce.
std::vector<std::uint8_t> token_message(std::int64_t week_start, const TokenNonce& nonce);
// base64url without padding of week start, nonce and the unblinded signature.
std::string encode_image_token(std::int64_t week_start, const TokenNonce& nonce, std::span<const std::uint8_t> signature);
// The blinded messages of one batch, base64url without padding, in order.
std::vector<std::string> encode_blinded_messages(const std::vector<Blinded>& batch);

}  // namespace velta::api

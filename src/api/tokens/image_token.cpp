/*
 * Computes the UTC week a token belongs to and lays out the bytes around it: token_message builds
 * what gets blinded, encode_image_token what is spent once the signature exists, and both need the
 * same week start and nonce.
 */
#include "api/tokens/image_token.h"

#include "core/base64.h"

namespace velta::api {

namespace {

void put_be64(std::vector<std::uint8_t>& out, std::int64_t v) {
    const auto u = static_cast<std::uint64_t>(v);
    // The unsigned value holds a negative week start as two's complement; 1 becomes seven zero
    // bytes and 01.
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(u >> shift));
}

}  // namespace

std::int64_t week_start_of_unix(std::int64_t unix_seconds) {
    // Floor division: moments before 1970 belong to the day that holds them.
    std::int64_t days = unix_seconds / 86400;
    if (unix_seconds % 86400 < 0) --days;
    // 1970-01-01 was a Thursday: days since the Monday before it.
    std::int64_t since_monday = (days + 3) % 7;
    if (since_monday < 0) since_monday += 7;
    // Second 0 is day 0 with since_monday = 3, so its week starts at -3 * 86400 = -259200.
    return (days - since_monday) * 86400;
}

std::int64_t current_week_start(std::chrono::system_clock::time_point moment) {
    // Flooring matters before 1970: half a second before the epoch becomes -1 and stays in the
    // earlier day, where truncation would give 0.
    return week_start_of_unix(std::chrono::floor<std::chrono::seconds>(moment.time_since_epoch()).count());
}

std::vector<std::uint8_t> token_message(std::int64_t week_start, const TokenNonce& nonce) {
    std::vector<std::uint8_t> m(kImageTokenLabel.begin(), kImageTokenLabel.end());
    put_be64(m, week_start);
    m.insert(m.end(), nonce.begin(), nonce.end());
    return m;
}

std::string encode_image_token(std::int64_t week_start, const TokenNonce& nonce, std::span<const std::uint8_t> signature) {
    std::vector<std::uint8_t> raw;
    raw.reserve(8 + nonce.size() + signature.size());
    put_be64(raw, week_start);
    raw.insert(raw.end(), nonce.begin(), nonce.end());
    raw.insert(raw.end(), signature.begin(), signature.end());
    return base64url_nopad_encode(raw);
}

std::vector<std::string> encode_blinded_messages(const std::vector<Blinded>& batch) {
    std::vector<std::string> out;
    out.reserve(batch.size());
    for (const auto& b : batch) out.push_back(base64url_nopad_encode(b.blinded_message));
    return out;
}

}  // namespace velta::api

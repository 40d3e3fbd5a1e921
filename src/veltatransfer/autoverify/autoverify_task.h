#pragma once
// The background task of one request: rounds of the mailbox scan on the
// account's own IMAP session, every 5 s during the first 180 s and every
// 20 s afterwards, until a code the directory accepts is found, the
// directory refuses for another reason, a newer request replaces this one,
// or 1800 s have passed since the request. Every IMAP step and every
// submission has 60 s; the request's end holds inside a round too.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/async.h"
#include "core/cancel_token.h"
#include "records/account.h"
#include "veltatransfer/autoverify/autoverify_env.h"
#include "veltatransfer/autoverify/autoverify_registry.h"

namespace velta::autoverify {

inline constexpr std::int64_t kRequestLifetime = 1800;  // seconds
inline constexpr std::int64_t kQuickRoundsFor = 180;
inline constexpr std::chrono::seconds kQuickDelay{5};
inline constexpr std::chrono::seconds kSlowDelay{20};
inline constexpr std::chrono::seconds kSubmitLimit{60};
inline constexpr std::uint32_t kWideRoundEvery = 6;

struct AutoverifyRequest {
    std::string email;
    std::string sender;
    std::string base_url;
    std::optional<std::string> nonce;
    std::shared_ptr<TriedCodes> tried;
    std::int64_t requested_at = 0;
    Account account;
    CancelToken token;
    std::uint64_t generation = 0;
};

Task<void> autoverify_task(std::shared_ptr<const AutoverifyEnv> env, AutoverifyRequest request);

}  // namespace velta::autoverify

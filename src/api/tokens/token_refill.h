#pragma once
// The stock of anonymous image tokens: one short background refill at most
// in the process, scheduled by its callers with a random delay. A refill
// asks the issuer for the week's key, blinds fresh token messages, has the
// service sign them with the user's credential, unblinds and verifies each
// signature and stores the tokens. It reports only through the log.
//
// The issuer key is remembered per week (setting "img_token_issuer": the
// week start and the key's SHA-256): a second key within one week mints
// nothing, since a key handed to one user alone would let the service
// recognise that user's tokens at the proxy.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "api/api_settings.h"
#include "api/tokens/blind_rsa.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "http/http_client.h"
#include "storage/db.h"

namespace velta::api {

inline constexpr std::int64_t kTokenStockLow = 20;     // a refill mints only below this
inline constexpr std::int64_t kTokenStockTarget = 40;  // and tops up towards this
inline constexpr std::string_view kIssuerPinSetting = "img_token_issuer";

struct TokenRefillEnv {
    Executor executor;
    BlockingExecutor blocking;
    http::Environment http;
    Clock* clock = nullptr;
    // Blocking (settings and credential store).
    std::function<Result<ApiAccess>(storage::Db&)> load_access;
    // Nonces, salts, blinding factors and the delay.
    RandomFill random = system_random_fill();
};

// How one refill ended, beside its log line.
struct RefillMinted {
    std::size_t tokens = 0;
};
struct RefillStopped {};
struct RefillFailed {
    std::string text;
};
using RefillOutcome = std::variant<RefillMinted, RefillStopped, RefillFailed>;

// True from a schedule until that refill has ended, its delay included.
bool token_refill_running();

// Starts a refill after least..greatest seconds (both inclusive) unless one
// is pending or running; returns at once.
void schedule_token_refill(TokenRefillEnv env, std::shared_ptr<storage::Db> db, std::int64_t least_seconds,
                           std::int64_t greatest_seconds);

// The delay of a schedule: least + (r mod span) for 8 random bytes r (0 when
// the source fails).
std::int64_t draw_refill_delay(const RandomFill& random, std::int64_t least_seconds, std::int64_t greatest_seconds);

// One refill's steps after its delay, without touching the flag or the log.
Task<RefillOutcome> run_token_refill(const TokenRefillEnv& env, std::shared_ptr<storage::Db> db);

// The background task: the delay, the steps, the log line.
Task<void> refill_image_tokens(TokenRefillEnv env, std::shared_ptr<storage::Db> db, std::chrono::seconds delay);

}  // namespace velta::api

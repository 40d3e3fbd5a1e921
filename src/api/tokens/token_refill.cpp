/*
 * Tops up the stock of anonymous image tokens in the background. schedule_token_refill raises a
 * process-wide flag, picks a random delay and detaches refill_image_tokens, which sleeps, awaits
 * run_token_refill and logs the outcome. A run goes in a fixed order: access, issuer key, week
 * check, stock count, key pin, blinding, issuance, unblinding, storing. Database work goes to the
 * blocking pool, each job holding its own reference to the database. A run ends as minted, failed
 * with a text, or stopped, which leaves no log line.
 */
#include "api/tokens/token_refill.h"

#include <fmt/format.h>

#include "api/tokens/image_token.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/sha256_hex.h"
#include "core/task_handle.h"
#include "json/convert.h"
#include "json/parse.h"
#include "json/writer.h"
#include "storage/blocking_job.h"
#include "storage/db/image_cache.h"
#include "storage/db/settings.h"

namespace velta::api {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::api::tokens";

// True from scheduling until the task ends, the waiting time included, so at most one refill is
// pending or running.
std::atomic<bool> g_refill_running{false};

// Clears the flag however the task ends, also when the runtime drops it.
struct RunningFlagReset {
    ~RunningFlagReset() { g_refill_running.store(false, std::memory_order_release); }
};

struct KeyInfo {
    std::int64_t week_start = 0;
    std::string public_key;
    std::uint64_t batch_max = 0;
};

}  // namespace
}  // namespace velta::api

// The specialisation has to stand in a namespace enclosing velta::json and before
// from_text<KeyInfo> is used, hence the break in velta::api.
template <>
struct velta::json::Record<velta::api::KeyInfo> {
    using K = velta::api::KeyInfo;
    static constexpr std::string_view name = "KeyInfo";
    static constexpr auto fields = std::tuple{
        json::required("weekStart", &K::week_start),
        json::required("publicKey", &K::public_key),
        json::required("batchMax", &K::batch_max),
    };
};

namespace velta::api {

namespace {

bool is_2xx(long status) { return status >= 200 && status <= 299; }

RefillOutcome refill_failed(std::string text) { return RefillFailed{std::move(text)}; }


std::string issuance_body(const std::vector<std::string>& blinded, std::int64_t week_start) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("blinded");
    w.begin_array();
    for (const auto& b : blinded) w.string(b);
    w.end_array();
    w.key("weekStart");
    w.int_(week_start);
    w.end_object();
    return out;
}

// The week's pin: "<week start> <sha256 hex>". Answers whether `digest` may
// mint for `week`, pinning it when the week has none yet.
Result<bool> accept_issuer_key(storage::Db& db, std::int64_t week, const std::string& digest) {
    VELTA_ASSIGN_OR_RETURN(auto stored, storage::db_get_setting(db, kIssuerPinSetting));
    const std::string pin = fmt::format("{} {}", week, digest);
    // A pin for this week must match in full, so a second key within the week is refused; tokens
    // signed under different keys could be told apart. The space after the week stops 34560 from
    // matching a pin for 345600.
    if (stored && stored->rfind(fmt::format("{} ", week), 0) == 0) return *stored == pin;
    // One setting holds the pin, so the first key of a new week replaces the pin of the old one.
    VELTA_TRY(storage::db_set_setting(db, kIssuerPinSetting, pin));
    return true;
}

}  // namespace

bool token_refill_running() { return g_refill_running.load(std::memory_order_acquire); }

// Needs greatest >= least, which schedule_token_refill ensures. For 10 to 20 the span is 11, and r
// = 25 gives 10 + 25 % 11 = 13. Without working randomness r stays 0 and the delay is `least`.
std::int64_t draw_refill_delay(const RandomFill& random, std::int64_t least, std::int64_t greatest) {
    std::array<std::uint8_t, 8> raw{};
    std::uint64_t r = 0;
    if (random && random(raw).ok())
        for (auto b : raw) r = (r << 8) | b;
    const auto span = static_cast<std::uint64_t>(greatest - least) + 1;
    return least + static_cast<std::int64_t>(r % span);
}

void schedule_token_refill(TokenRefillEnv env, std::shared_ptr<storage::Db> db, std::int64_t least,
                           std::int64_t greatest) {
    // The exchange tests and sets in one step, so of two simultaneous callers one goes on and the
    // other returns.
    if (g_refill_running.exchange(true, std::memory_order_seq_cst)) return;  // one pending or running
    if (greatest < least) greatest = least;
    const std::chrono::seconds delay(draw_refill_delay(env.random, least, greatest));
    // Copied out first: env is moved in the call below, and the order in which arguments are
    // evaluated is not fixed.
    Executor pool = env.executor;
    try {
        spawn_detached(std::move(pool), refill_image_tokens(std::move(env), std::move(db), delay));
    } catch (...) {
        // If the spawn throws, the task may never have reached its own reset, and a flag left up
        // would block later refills.
        g_refill_running.store(false, std::memory_order_release);
    }
}

Task<RefillOutcome> run_token_refill(const TokenRefillEnv& env, std::shared_ptr<storage::Db> db) {
    // The job may run on another thread, so it captures the shared pointer and a copy of the
    // loader by value.
    auto load = [db, loader = env.load_access]() -> Result<ApiAccess> { return loader(*db); };
    auto loading = storage::run_blocking_job(env.blocking, std::move(load));
    auto access = co_await std::move(loading);
    if (!access.ok()) co_return refill_failed(access.error().text());
    if (!access->bearer) co_return RefillStopped{};

    // One client for both requests.
    const http::Client client = api_http_client(env.http);
    http::Request key_request{.url = access->base_url + "/v1/tokens/key"};
    auto key_sending = api_send(client, std::move(key_request));
    http::Outcome key_outcome = co_await std::move(key_sending);
    if (auto* e = std::get_if<http::HttpError>(&key_outcome)) {
        // A refusal whose body broke off is treated like a complete refusal below: the run stops
        // without a warning.
        if (e->stage == http::HttpError::Stage::Body && !is_2xx(e->status)) co_return RefillStopped{};
        co_return refill_failed("clé de jetons : " + e->text);
    }
    const auto& key_reply = std::get<http::Response>(key_outcome);
    if (!is_2xx(key_reply.status)) co_return RefillStopped{};
    auto info = json::from_text<KeyInfo>(key_reply.body);
    if (!info.ok()) co_return refill_failed("clé de jetons : " + info.error().inner());

    const std::int64_t week = info->week_start;
    // The issuer's week must be the one this machine's clock gives. The check comes before the job
    // below, which deletes old tokens relative to that week.
    if (current_week_start(env.clock->system_now()) != week) co_return RefillStopped{};

    auto count = [db, week]() -> Result<std::int64_t> {
        VELTA_TRY(storage::db_delete_old_image_tokens(*db, week));
        return storage::db_count_image_tokens(*db, week);
    };
    auto counting = storage::run_blocking_job(env.blocking, std::move(count));
    auto stocked = co_await std::move(counting);
    if (!stocked.ok()) co_return refill_failed(stocked.error().text());
    const std::int64_t c = *stocked;
    if (c >= kTokenStockLow) co_return RefillStopped{};

    Base64Checked der = base64url_nopad_decode_checked(info->public_key);
    if (!der.fault.empty()) co_return refill_failed(der.fault);
    auto rewrapped = rewrap_pss_public_key(der.bytes);
    if (auto* e = std::get_if<BlindRsaError>(&rewrapped)) co_return refill_failed(std::string(blind_rsa_error_text(*e)));
    IssuerKey key = std::move(std::get<IssuerKey>(rewrapped));

    // The digest covers the key bytes as published, not the rewrapped form. Pinning comes after
    // the rewrap, so a key that cannot be read does not take the week's pin.
    const std::string digest =
        sha256_hex(std::string_view(reinterpret_cast<const char*>(der.bytes.data()), der.bytes.size()));
    auto pin = [db, week, digest]() { return accept_issuer_key(*db, week, digest); };
    auto pinning = storage::run_blocking_job(env.blocking, std::move(pin));
    auto accepted = co_await std::move(pinning);
    if (!accepted.ok()) co_return refill_failed(accepted.error().text());
    if (!*accepted) co_return refill_failed(fmt::format("clé d'émission différente dans la semaine {}", week));

    // With 30 tokens missing and a batchMax of 20, 20 are requested. The target must not lie below
    // c, since a negative difference would turn into a huge unsigned number.
    const auto wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(info->batch_max, static_cast<std::uint64_t>(kTokenStockTarget - c)));
    std::vector<TokenNonce> nonces(wanted);
    std::vector<std::vector<std::uint8_t>> messages;
    messages.reserve(wanted);
    // The nonces are kept because each is needed twice more: to rebuild the signed message and to
    // encode the token.
    for (auto& nonce : nonces) {
        auto drawn = env.random ? env.random(nonce) : Result<>(AppError::message("no random source"));
        if (!drawn.ok()) co_return refill_failed(drawn.error().text());
        messages.push_back(token_message(week, nonce));
    }
    auto blinded = blind_batch(key, messages, env.random);
    if (auto* e = std::get_if<BlindRsaError>(&blinded)) co_return refill_failed(std::string(blind_rsa_error_text(*e)));
    std::vector<Blinded> batch = std::move(std::get<std::vector<Blinded>>(blinded));

    http::Request issue{.method = "POST",
                        .url = access->base_url + "/v1/tokens",
                        .headers = {{"Authorization", "Bearer " + *access->bearer},
                                    {"Content-Type", "application/json"}},
                        .body = issuance_body(encode_blinded_messages(batch), week)};
    auto issuing = api_send(client, std::move(issue));
    http::Outcome issued = co_await std::move(issuing);
    // Answers nullopt for a 2xx status. 429 and 503 end the run quietly, and other statuses become
    // a failure that names them.
    const auto refused = [](long status) -> std::optional<RefillOutcome> {
        if (status == 429 || status == 503) return RefillOutcome{RefillStopped{}};
        if (!is_2xx(status)) return refill_failed(fmt::format("retrait de jetons : HTTP {}", status));
        return std::nullopt;
    };
    if (auto* e = std::get_if<http::HttpError>(&issued)) {
        if (e->stage == http::HttpError::Stage::Send) co_return refill_failed("retrait de jetons : " + e->text);
        // The error's status is judged first, so a 429 with a broken body still counts as a quiet
        // stop.
        if (auto r = refused(e->status)) co_return *r;
        co_return refill_failed(e->text);
    }
    const auto& reply = std::get<http::Response>(issued);
    if (auto r = refused(reply.status)) co_return *r;
    auto body = json::parse(reply.body);
    if (!body.ok()) co_return refill_failed(body.error().inner());
    const json::Value* sigs = body->is_object() ? body->if_object()->find("blindSignatures") : nullptr;
    const json::Array empty;
    // A missing or non-array field reads as an empty list, which ends as RefillStopped. `empty` is
    // a named object because `list` refers to it.
    const json::Array& list = sigs && sigs->is_array() ? *sigs->if_array() : empty;

    std::vector<std::string> tokens;
    // Signatures pair with nonces and inverses by index, so the answer must keep the request's
    // order. Surplus entries are ignored and a short list gives fewer tokens. One bad signature
    // drops the whole batch, as storing comes after the loop.
    for (std::size_t i = 0; i < std::min(list.size(), wanted); ++i) {
        const std::string* text = list[i].if_string();
        if (!text) co_return refill_failed("signature illisible");
        Base64Checked raw = base64url_nopad_decode_checked(*text);
        if (!raw.fault.empty()) co_return refill_failed("signature illisible");
        auto signature = finalize(key, token_message(week, nonces[i]), raw.bytes, batch[i].inverse);
        if (auto* e = std::get_if<BlindRsaError>(&signature))
            co_return refill_failed("signature de jeton invalide : " + std::string(blind_rsa_error_text(*e)));
        tokens.push_back(encode_image_token(week, nonces[i], std::get<std::vector<std::uint8_t>>(signature)));
    }
    if (tokens.empty()) co_return RefillStopped{};
    // Counted before the lambda below moves `tokens` away.
    const std::size_t built = tokens.size();
    auto store = [db, week, tokens = std::move(tokens)]() -> Result<Unit> {
        VELTA_TRY(storage::db_add_image_token(*db, week, tokens));
        return Unit{};
    };
    auto storing = storage::run_blocking_job(env.blocking, std::move(store));
    auto stored = co_await std::move(storing);
    if (!stored.ok()) co_return refill_failed(stored.error().text());
    co_return RefillMinted{built};
}

// The parameters are taken by value because the detached task outlives its scheduler;
// run_token_refill borrows `env` from this frame while it is awaited.
Task<void> refill_image_tokens(TokenRefillEnv env, std::shared_ptr<storage::Db> db, std::chrono::seconds delay) {
    RunningFlagReset reset;
    try {
        if (delay.count() > 0) {
            auto sleeping = env.clock->sleep_for(delay);
            co_await std::move(sleeping);
        }
        auto running = run_token_refill(env, std::move(db));
        RefillOutcome outcome = co_await std::move(running);
        if (auto* minted = std::get_if<RefillMinted>(&outcome)) {
            log::info(kLog, "{} jetons anonymes retirés", minted->tokens);
        } else if (auto* failed = std::get_if<RefillFailed>(&outcome)) {
            log::warn(kLog, "jetons anonymes non retirés : {}", failed->text);
        }
    } catch (const std::exception& e) {
        log::warn(kLog, "jetons anonymes non retirés : {}", e.what());
    }
}

}  // namespace velta::api

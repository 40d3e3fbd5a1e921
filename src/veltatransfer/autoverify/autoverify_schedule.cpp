#include "veltatransfer/autoverify/autoverify_schedule.h"

#include "core/ascii_case.h"
#include "core/log.h"
#include "core/task_handle.h"
#include "core/task_strand.h"
#include "core/uuid.h"
#include "storage/db/accounts.h"
#include "text/unicode_text.h"
#include "text/utf8_lossy.h"
#include "veltatransfer/autoverify/autoverify_registry.h"
#include "veltatransfer/autoverify/autoverify_task.h"
#include "veltatransfer/autoverify/verification_rules.h"

namespace velta::autoverify {

using mail::ascii_lower;
using mail::trim_unicode_space;
using mail::trim_unicode_space_start;
using mail::unicode_lower;
using mail::utf8_lossy;

namespace {

constexpr std::string_view kScheduleLog = "velta_mails_lib::veltatransfer::autoverify";

std::string simple_uuid(std::string uuid) {
    std::string out;
    for (char c : uuid)
        if (c != '-') out += c;
    return ascii_lower(out);
}

}  // namespace

Result<std::string> make_verify_nonce() {
    VELTA_ASSIGN_OR_RETURN(auto a, new_uuid_v4());
    VELTA_ASSIGN_OR_RETURN(auto b, new_uuid_v4());
    return simple_uuid(std::move(a)) + simple_uuid(std::move(b));
}

std::optional<Account> find_autoverify_account(storage::Db& db, std::string_view email) {
    auto accounts = storage::db_list_accounts(db);
    if (!accounts.ok()) return std::nullopt;
    for (auto& a : *accounts) {
        if (!ascii_iequals(a.email, email)) continue;
        if (a.protocol != IncomingProtocol::Imap) continue;
        if (a.auth_method == AuthMethod::Oauth && a.provider == "google") continue;
        return std::move(a);
    }
    return std::nullopt;
}

bool schedule_autoverify(std::shared_ptr<const AutoverifyEnv> env, storage::Db& db, std::string base_url,
                         std::string_view email, const std::optional<std::string>& sender, std::int64_t requested_at,
                         std::optional<std::string> nonce) {
    if (!sender) return false;
    std::string bare = normalize_sender_address(*sender);
    if (!is_plain_sender_address(bare)) return false;
    Pending request{ascii_lower(email), std::move(bare), std::move(base_url), requested_at, std::move(nonce), {}};
    return start_autoverify(std::move(env), db, std::move(request));
}

bool start_autoverify(std::shared_ptr<const AutoverifyEnv> env, storage::Db& db, Pending request) {
    auto account = find_autoverify_account(db, request.email);
    if (!account) {
        remove_pending_autoverify(db, request.email);
        return false;
    }
    const std::uint64_t generation = next_autoverify_generation();
    CancelToken token;
    auto tried = register_autoverify(request.email, token, generation, request.tried);
    // Stored through the set's locked save, as the task's refused codes are:
    // a replaced task still saving cannot be overwritten with an older list.
    tried->with_list([&](std::vector<std::string> codes) {
        request.tried = std::move(codes);
        put_pending_autoverify(db, request);
    });
    AutoverifyRequest task{request.email, request.sender, request.base_url, request.nonce, std::move(tried),
                           request.requested_at, std::move(*account), std::move(token), generation};
    // Its own strand: each step races a timer, which on the bare pool is a
    // use-after-free inside Asio.
    Executor ex = env->executor;
    spawn_detached(ex, autoverify_task(std::move(env), std::move(task)));
    return true;
}

void resume_pending_autoverify(std::shared_ptr<const AutoverifyEnv> env, storage::Db& db, std::int64_t now) {
    for (auto& request : take_resumable_autoverify(db, now, kRequestLifetime)) {
        log::info(kScheduleLog, "vérification auto de {} : reprise après redémarrage", request.email);
        start_autoverify(env, db, std::move(request));
    }
}

}  // namespace velta::autoverify

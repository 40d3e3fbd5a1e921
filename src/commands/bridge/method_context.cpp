/*
 * Adapts the bridge's parameter readers to the shape the method bodies use: an optional value,
 * with the error written to a caller's variable. The single readers pass their result through
 * mc_take, and the account and message readers build on them, adding a database visit. An empty
 * optional therefore means that the error has been set and the body can return it as it is.
 */
#include "commands/bridge/method_context.h"

#include "core/ui_language.h"

namespace velta::commands::bridge_methods {

namespace {

// On success error is left untouched, so callers must test the optional and not the error.
template <class T>
std::optional<T> mc_take(bridge::BridgeResult<T> r, BridgeError& error) {
    if (r.ok()) return std::move(r).value();
    error = std::move(r).error();
    return std::nullopt;
}

}  // namespace

std::optional<std::string> bridge_param_str(const json::Value& params, std::string_view name, std::size_t max_bytes,
                                            BridgeError& error) {
    return mc_take(bridge::bridge_param_str(params, name, max_bytes), error);
}

std::optional<std::uint32_t> bridge_param_u32(const json::Value& params, std::string_view name,
                                              std::optional<std::uint32_t> fallback, BridgeError& error) {
    return mc_take(bridge::bridge_param_u32(params, name, fallback), error);
}

// The optional tells whether the read succeeded, not what the flag is: a false that was read comes
// back as a filled optional. Test it first, then dereference.
std::optional<bool> bridge_param_bool(const json::Value& params, std::string_view name, BridgeError& error) {
    return mc_take(bridge::bridge_param_bool(params, name), error);
}

std::optional<std::string> bridge_param_thread_id(const json::Value& params, BridgeError& error) {
    return mc_take(bridge::bridge_param_thread_id(params), error);
}

std::optional<std::string> bridge_param_folder(const json::Value& params, std::string_view name, BridgeError& error) {
    auto folder = bridge_param_str(params, name, bridge::kFolderMax, error);
    if (!folder) return std::nullopt;
    // A line break or NUL would end the IMAP command the name travels in.
    if (!check_folder_argument(name, *folder).ok()) {
        error = bridge_invalid_params(name);
        return std::nullopt;
    }
    return folder;
}

// Two results are nested here. The outer one fails when the database work could not be done and is
// converted by bridge_failed; the inner one is the verdict on "accountId" and passes through
// unchanged.
Task<std::optional<Account>> bridge_account_for_call(const MailEnv& env, const json::Value& params,
                                                     BridgeError& error) {
    // params is captured by value, so the work given to the database owns its copy and does not
    // depend on the caller's object.
    auto resolving = on_database(env, [params](storage::Db& db) -> Result<bridge::BridgeResult<Account>> {
        return bridge::bridge_param_account(db, params);
    });
    auto resolved = co_await std::move(resolving);
    if (!resolved.ok()) {
        error = bridge_failed(resolved.error());
        co_return std::nullopt;
    }
    co_return mc_take(std::move(*resolved), error);
}

// params and error are references used after the wait for the account, so both must outlive the
// task; awaiting it from the frame that holds them is enough.
Task<std::optional<MessageRef>> bridge_message_for_call(const MailEnv& env, const json::Value& params,
                                                        BridgeError& error) {
    auto resolving = bridge_account_for_call(env, params, error);
    auto account = co_await std::move(resolving);
    if (!account) co_return std::nullopt;
    auto folder = bridge_param_folder(params, "folder", error);
    if (!folder) co_return std::nullopt;
    auto uid = bridge_param_u32(params, "uid", std::nullopt, error);
    if (!uid) co_return std::nullopt;
    co_return MessageRef{account->id, std::move(*folder), *uid};
}

// Returns an owned string, so the result does not depend on the lifetime of the views passed in.
std::string bridge_text(std::string_view fr, std::string_view en, std::string_view de) {
    return std::string(localized(fr, en, de));
}

}  // namespace velta::commands::bridge_methods

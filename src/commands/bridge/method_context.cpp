#include "commands/bridge/method_context.h"

#include "core/ui_language.h"
#include "storage/db/accounts.h"

namespace velta::commands::bridge_methods {

BridgeError bridge_invalid_params(std::string name) { return {"invalid_params", std::move(name)}; }
BridgeError bridge_failed(const AppError& error) { return {"failed", error.text()}; }
BridgeError bridge_failed_text(std::string text) { return {"failed", std::move(text)}; }

const json::Value* bridge_member(const json::Value& params, std::string_view name) {
    const auto* obj = params.if_object();
    return obj ? obj->find(name) : nullptr;
}

std::optional<std::string> bridge_param_str(const json::Value& params, std::string_view name, std::size_t max_bytes,
                                            BridgeError& error) {
    const json::Value* v = bridge_member(params, name);
    const std::string* s = v ? v->if_string() : nullptr;
    if (!s || s->empty() || s->size() > max_bytes) {
        error = bridge_invalid_params(std::string(name));
        return std::nullopt;
    }
    return *s;
}

std::optional<std::uint32_t> bridge_u32_of(const json::Value& v) {
    if (const auto* i = v.if_int()) {
        if (*i >= 0 && *i <= 0xffffffffLL) return static_cast<std::uint32_t>(*i);
    } else if (const auto* u = v.if_uint()) {
        if (*u <= 0xffffffffULL) return static_cast<std::uint32_t>(*u);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> bridge_param_u32(const json::Value& params, std::string_view name,
                                              std::optional<std::uint32_t> fallback, BridgeError& error) {
    const json::Value* v = bridge_member(params, name);
    if (fallback && (!v || v->is_null())) return fallback;
    if (v)
        if (auto n = bridge_u32_of(*v)) return n;
    error = bridge_invalid_params(std::string(name));
    return std::nullopt;
}

std::optional<bool> bridge_param_bool(const json::Value& params, std::string_view name, BridgeError& error) {
    const json::Value* v = bridge_member(params, name);
    if (v && v->is_bool()) return v->as_bool();
    error = bridge_invalid_params(std::string(name));
    return std::nullopt;
}

std::optional<std::string> bridge_param_thread_id(const json::Value& params, BridgeError& error) {
    auto id = bridge_param_str(params, "threadId", 64, error);
    if (!id) return std::nullopt;
    bool ok = id->size() == 16;
    for (char c : *id) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok) {
        error = bridge_invalid_params("threadId");
        return std::nullopt;
    }
    return id;
}

std::optional<std::string> bridge_param_folder(const json::Value& params, std::string_view name, BridgeError& error) {
    auto folder = bridge_param_str(params, name, 1000, error);
    if (!folder) return std::nullopt;
    // The same refusal as the page's: a line break or NUL would end the
    // IMAP command it travels in.
    if (!check_folder_argument(name, *folder).ok()) {
        error = bridge_invalid_params(std::string(name));
        return std::nullopt;
    }
    return folder;
}

bool bridge_account_excluded(const Account& account) {
    return account.auth_method == AuthMethod::Oauth && account.provider && *account.provider == "google";
}

Task<std::optional<Account>> bridge_account_for_call(const MailEnv& env, const json::Value& params,
                                                     BridgeError& error) {
    auto id = bridge_param_str(params, "accountId", 200, error);
    if (!id) co_return std::nullopt;
    auto lookup = [id = *id](storage::Db& db) { return storage::db_get_account(db, id); };
    auto loading = on_database(env, std::move(lookup));
    auto found = co_await std::move(loading);
    // Any failure of the lookup reads as an unknown account.
    if (!found.ok() || !*found) {
        error = bridge_invalid_params("accountId");
        co_return std::nullopt;
    }
    if (bridge_account_excluded(**found)) {
        error = {"excluded_account", "excluded_account"};
        co_return std::nullopt;
    }
    co_return std::move(**found);
}

std::string bridge_text(std::string_view fr, std::string_view en, std::string_view de) {
    return std::string(localized(fr, en, de));
}

}  // namespace velta::commands::bridge_methods

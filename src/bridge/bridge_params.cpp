/*
 * Turns untyped JSON call parameters into checked C++ values, or into an error carrying the
 * parameter's name. The typed readers look members up through bridge_param, which folds a missing
 * member and a non-object container into one nullptr, so a single null test covers both. The
 * string reader underlies the thread, folder and account readers, which add their own limits; the
 * account reader then goes to the store.
 */
#include "bridge/bridge_params.h"

#include <limits>

#include "storage/db/accounts.h"

namespace velta::bridge {

const json::Value* bridge_param(const json::Value& params, std::string_view name) {
    const json::Object* object = params.if_object();
    return object ? object->find(name) : nullptr;
}

BridgeResult<std::string> bridge_param_str(const json::Value& params, std::string_view name, std::size_t max_bytes) {
    const json::Value* v = bridge_param(params, name);
    const std::string* text = v ? v->if_string() : nullptr;
    if (!text || text->empty() || text->size() > max_bytes) return bridge_invalid_params(name);
    return *text;
}

BridgeResult<std::uint32_t> bridge_param_u32(const json::Value& params, std::string_view name,
                                             std::optional<std::uint32_t> fallback) {
    const json::Value* v = bridge_param(params, name);
    // The default covers only a missing or null member; a present value of the wrong kind, such as
    // "3" or -1, still fails below even when a default was given.
    if (fallback && (!v || v->is_null())) return *fallback;
    // The reader keeps fractions and exponents apart as floating-point
    // numbers and negative integers as signed ones: only the unsigned kind
    // is a plain non-negative integer.
    const std::uint64_t* n = v ? v->if_uint() : nullptr;
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return bridge_invalid_params(name);
    return static_cast<std::uint32_t>(*n);
}

BridgeResult<bool> bridge_param_bool(const json::Value& params, std::string_view name) {
    const json::Value* v = bridge_param(params, name);
    const bool* b = v ? v->if_bool() : nullptr;
    if (!b) return bridge_invalid_params(name);
    return *b;
}

BridgeResult<std::string> bridge_param_thread_id(const json::Value& params) {
    static constexpr std::string_view kName = "threadId";
    auto text = bridge_param_str(params, kName, kThreadIdMax);
    if (!text.ok()) return text;
    // The 64-byte limit above already bounds the text; this narrows it to 16, so a 20-character id
    // passes the first reader and fails here with the same error.
    if (text->size() != 16) return bridge_invalid_params(kName);
    for (char c : *text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return bridge_invalid_params(kName);
    }
    return text;
}

BridgeResult<std::string> bridge_param_folder(const json::Value& params) {
    return bridge_param_str(params, "folder", kFolderMax);
}

BridgeResult<std::uint32_t> bridge_param_page(const json::Value& params) { return bridge_param_u32(params, "page", 0); }

bool bridge_account_excluded(const Account& account) {
    return account.auth_method == AuthMethod::Oauth && account.provider && *account.provider == "google";
}

BridgeResult<Account> bridge_param_account(storage::Db& db, const json::Value& params) {
    static constexpr std::string_view kName = "accountId";
    auto id = bridge_param_str(params, kName, kAccountIdMax);
    if (!id.ok()) return std::move(id).error();
    auto found = storage::db_get_account(db, *id);
    // Two layers: the lookup itself may fail, or succeed with no account in it. Both must be ruled
    // out before the double dereference below.
    if (!found.ok() || !found->has_value()) return bridge_invalid_params(kName);
    Account account = std::move(**found);
    if (bridge_account_excluded(account)) return bridge_error(kExcludedAccount);
    return account;
}

}  // namespace velta::bridge

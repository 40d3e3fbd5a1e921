#pragma once
// The parameter readers every bridge method uses. Parameters are members of
// the call's "p"; when "p" is not an object every parameter reads as absent.
// Each reader answers the value or "invalid_params" naming the parameter.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge_error.h"
#include "json/value.h"
#include "records/account.h"
#include "storage/db.h"

namespace velta::bridge {

inline constexpr std::size_t kAccountIdMax = 200;
inline constexpr std::size_t kThreadIdMax = 64;
inline constexpr std::size_t kFolderMax = 1000;

// The member, or nullptr when absent or when `params` is not an object.
const json::Value* bridge_param(const json::Value& params, std::string_view name);

// A text of 1 to `max_bytes` UTF-8 bytes, taken exactly as sent.
BridgeResult<std::string> bridge_param_str(const json::Value& params, std::string_view name, std::size_t max_bytes);
// A non-negative integer without fraction or exponent, at most 4294967295.
// With a default, a missing or null member gives the default.
BridgeResult<std::uint32_t> bridge_param_u32(const json::Value& params, std::string_view name,
                                             std::optional<std::uint32_t> fallback = std::nullopt);
BridgeResult<bool> bridge_param_bool(const json::Value& params, std::string_view name);
// Exactly 16 lower-case hexadecimal digits.
BridgeResult<std::string> bridge_param_thread_id(const json::Value& params);
// "folder", as the server or the cache knows it.
BridgeResult<std::string> bridge_param_folder(const json::Value& params);
// "page", 0 when missing.
BridgeResult<std::uint32_t> bridge_param_page(const json::Value& params);

// Accounts signing in with Google OAuth are never served through the bridge.
bool bridge_account_excluded(const Account& account);

// "accountId" naming a stored account that is not excluded. A failed lookup
// reads as an unknown account. Blocking: takes the store's lock.
BridgeResult<Account> bridge_param_account(storage::Db& db, const json::Value& params);

}  // namespace velta::bridge

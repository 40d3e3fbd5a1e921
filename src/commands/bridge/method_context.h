#pragma once
// What every remote method of the bridge works with: the call's parameters,
// the mail environment of the running application, the session's attachment
// slot, and the coded error a call answers when it fails. The parameter
// readers refuse anything outside their bounds with "invalid_params" naming
// the parameter; a failed operation answers "failed" with its display text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/message_cache.h"
#include "commands/mail_env.h"
#include "json/value.h"
#include "records/account.h"

namespace velta::commands::bridge_methods {

struct BridgeError {
    std::string code;
    std::string message;
    bool operator==(const BridgeError&) const = default;
};

BridgeError bridge_invalid_params(std::string name);
BridgeError bridge_failed(const AppError& error);
BridgeError bridge_failed_text(std::string text);

// A method's answer: the result value, or the error.
using BridgeReply = std::variant<json::Value, BridgeError>;

// The shell's event sink and the settings-sync wake-up, replaceable in tests.
struct BridgeSignals {
    std::function<void(std::string_view event, std::string payload_json)> emit;
    std::function<void()> wake_sync;
};

struct BridgeCall {
    MailEnv env;
    json::Value params;
    bridge::BridgeMessageCache* cache = nullptr;
    BridgeSignals signals;
};

using BridgeMethod = std::function<Task<BridgeReply>(BridgeCall)>;

// A member of the parameters; none when "p" is no object or lacks it.
const json::Value* bridge_member(const json::Value& params, std::string_view name);

// Parameter readers: the value, or none with `error` set.
std::optional<std::string> bridge_param_str(const json::Value& params, std::string_view name, std::size_t max_bytes,
                                            BridgeError& error);
std::optional<std::uint32_t> bridge_param_u32(const json::Value& params, std::string_view name,
                                              std::optional<std::uint32_t> fallback, BridgeError& error);
std::optional<bool> bridge_param_bool(const json::Value& params, std::string_view name, BridgeError& error);
std::optional<std::string> bridge_param_thread_id(const json::Value& params, BridgeError& error);
// "folder" as the page's commands take it: 1 to 1000 bytes, no line break or NUL.
std::optional<std::string> bridge_param_folder(const json::Value& params, std::string_view name, BridgeError& error);
// A JSON integer from 0 to 4294967295, written without fraction or exponent.
std::optional<std::uint32_t> bridge_u32_of(const json::Value& v);

// Google accounts signed in with OAuth are never served through the bridge.
bool bridge_account_excluded(const Account& account);
// "accountId" of `params`: the stored account, when it exists and may be served.
Task<std::optional<Account>> bridge_account_for_call(const MailEnv& env, const json::Value& params, BridgeError& error);

// Text in the UI language of the moment.
std::string bridge_text(std::string_view fr, std::string_view en, std::string_view de);

}  // namespace velta::commands::bridge_methods

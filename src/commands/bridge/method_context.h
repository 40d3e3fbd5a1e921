#pragma once
// What the bodies of the bridge's remote methods work with: the call's
// parameters, the mail environment of the running application, the
// session's attachment slot and the application's signals. The readers are
// the dispatcher's (bridge/bridge_params.h) in the shape the bodies use: the
// value, or none with the error set; a folder also passes the page's check.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/bridge_error.h"
#include "bridge/bridge_params.h"
#include "bridge/message_cache.h"
#include "commands/mail_env.h"
#include "commands/message_args.h"
#include "json/value.h"
#include "records/account.h"

namespace velta::commands::bridge_methods {

using bridge::bridge_account_excluded;
using bridge::bridge_failed;
using bridge::bridge_failed_text;
using bridge::bridge_invalid_params;
using bridge::BridgeError;

// A method's answer: the result value, or the error.
using BridgeReply = std::variant<json::Value, BridgeError>;

// The shell's event sink and the settings-sync wake-up, replaceable in tests.
struct BridgeSignals {
    std::function<void(std::string_view event, std::string payload_json)> emit;
    std::function<void()> wake_sync;
};

struct MethodCall {
    MailEnv env;
    json::Value params;
    bridge::BridgeMessageCache* cache = nullptr;
    BridgeSignals signals;
};

using bridge::bridge_param;
inline const json::Value* bridge_member(const json::Value& params, std::string_view name) {
    return bridge_param(params, name);
}

std::optional<std::string> bridge_param_str(const json::Value& params, std::string_view name, std::size_t max_bytes,
                                            BridgeError& error);
std::optional<std::uint32_t> bridge_param_u32(const json::Value& params, std::string_view name,
                                              std::optional<std::uint32_t> fallback, BridgeError& error);
std::optional<bool> bridge_param_bool(const json::Value& params, std::string_view name, BridgeError& error);
std::optional<std::string> bridge_param_thread_id(const json::Value& params, BridgeError& error);
// A folder parameter of 1 to 1000 bytes that the page's commands would take
// too: no line break or NUL.
std::optional<std::string> bridge_param_folder(const json::Value& params, std::string_view name, BridgeError& error);

// "accountId" of `params`, after the start-up gate: the stored account, when
// it exists and may be served.
Task<std::optional<Account>> bridge_account_for_call(const MailEnv& env, const json::Value& params, BridgeError& error);

// The message a call names by "accountId", "folder" and "uid", read in that
// order: the first one missing or refused sets the error.
Task<std::optional<MessageRef>> bridge_message_for_call(const MailEnv& env, const json::Value& params,
                                                        BridgeError& error);

// Text in the UI language of the moment.
std::string bridge_text(std::string_view fr, std::string_view en, std::string_view de);

}  // namespace velta::commands::bridge_methods

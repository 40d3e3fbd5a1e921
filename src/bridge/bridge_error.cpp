/*
 * Builds the bridge's failure values and their JSON form; the string views passed in are copied
 * into owned strings, so an error may outlive the text it was made from.
 */
#include "bridge/bridge_error.h"

namespace velta::bridge {

BridgeError bridge_error(std::string_view code) { return {std::string(code), std::string(code)}; }

BridgeError bridge_invalid_params(std::string_view name) { return {std::string(kInvalidParams), std::string(name)}; }

BridgeError bridge_failed(const AppError& error) { return {std::string(kFailed), error.text()}; }

BridgeError bridge_failed_text(std::string text) { return {std::string(kFailed), std::move(text)}; }

json::Value bridge_error_json(const BridgeError& error) {
    return json::Object{{"code", error.code}, {"message", error.message}};
}

}  // namespace velta::bridge

/*
 * Builds the error texts of argument reading and parses a call's JSON once per CommandArgs, so
 * that get<T> only has to look up members. A call with a byte body is merely marked, and every
 * read on it fails, even that of an optional argument.
 */
#include "commands/args.h"

#include <fmt/format.h>

namespace velta::commands {

// The reason may name command and key again: for a missing `uid` of `x` the text is "invalid args
// `uid` for command `x`: command x missing required key uid".
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string state_not_managed_text(std::string_view command) {
    return fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
        command);
}

CommandArgs::CommandArgs(const platform::Invocation& call)
    : command_(call.request.name), bytes_(call.request.body.has_value()) {
    if (bytes_) return;
    // Anything but an object carries no arguments: every key reads as missing.
    if (auto parsed = json::parse(call.request.args_json); parsed.ok()) payload_ = std::move(parsed).value();
}

// Null stands alike for an absent key, a payload that is no object and JSON that did not parse. A
// pointer returned is into `payload_` and is valid only as long as this object.
const json::Value* CommandArgs::find(std::string_view key) const {
    if (const json::Object* o = payload_.if_object()) return o->find(key);
    return nullptr;
}

}  // namespace velta::commands

#pragma once
// Reading a command's arguments by their camelCase key from the call's JSON
// object. A missing or unreadable argument fails with the text the front end
// receives: "invalid args `key` for command `name`: <reason>".

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/convert.h"
#include "json/parse.h"
#include "platform/shell/invocation.h"

namespace velta::commands {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);

// The text of a command that needs the application state before it exists.
std::string state_not_managed_text(std::string_view command);

class CommandArgs {
public:
    explicit CommandArgs(const platform::Invocation& call);

    // An std::optional<T> argument may be absent or null; every other one must be present.
    template <class T>
    Result<T> get(std::string_view key) const {
        if (bytes_) return AppError::message(invalid_args_text(command_, key, bytes_payload_reason(command_, key)));
        const json::Value* member = find(key);
        if (!member) {
            if constexpr (json::detail::is_optional<T>::value) {
                return T{};
            } else {
                return AppError::message(invalid_args_text(command_, key, missing_key_reason(command_, key)));
            }
        }
        auto read = json::from_value<T>(*member);
        if (!read.ok()) return AppError::message(invalid_args_text(command_, key, read.error().inner()));
        return std::move(read).value();
    }

private:
    const json::Value* find(std::string_view key) const;

    std::string command_;
    bool bytes_ = false;
    json::Value payload_;
};

// Reads one argument; when it cannot be read, answers the call with its text
// and gives none.
template <class T>
std::optional<T> read_arg_or_answer(platform::Invocation& call, std::string_view key) {
    auto read = CommandArgs(call).get<T>(key);
    if (!read.ok()) {
        call.resolver.reject(read.error().text());
        return std::nullopt;
    }
    return std::move(read).value();
}

}  // namespace velta::commands

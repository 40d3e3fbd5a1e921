#pragma once
// How a bridge call fails: a fixed code and a message. For "invalid_params"
// the message names the parameter, for "failed" it is the display text of
// the underlying error, for every other code it is the code itself.

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/app_error.h"
#include "json/value.h"

namespace velta::bridge {

inline constexpr std::string_view kUnknownMethod = "unknown_method";
inline constexpr std::string_view kReadOnly = "read_only";
inline constexpr std::string_view kInvalidParams = "invalid_params";
inline constexpr std::string_view kExcludedAccount = "excluded_account";
inline constexpr std::string_view kFailed = "failed";
// Given by the session loop itself, for a call before the user accepted.
inline constexpr std::string_view kNotAccepted = "not_accepted";

struct BridgeError {
    std::string code;
    std::string message;
    bool operator==(const BridgeError&) const = default;
};

// An error whose message is its code.
BridgeError bridge_error(std::string_view code);
BridgeError bridge_invalid_params(std::string_view name);
BridgeError bridge_failed(const AppError& error);
BridgeError bridge_failed_text(std::string text);

// {"code", "message"}, the "e" member of an error reply.
json::Value bridge_error_json(const BridgeError& error);

// A value or a BridgeError.
template <class T = json::Value>
class [[nodiscard]] BridgeResult {
public:
    // A default value, for the places that need one before the outcome is known.
    BridgeResult()
        requires std::is_default_constructible_v<T>
        : v_(std::in_place_index<0>) {}
    BridgeResult(T v) : v_(std::in_place_index<0>, std::move(v)) {}            // NOLINT: implicit
    BridgeResult(BridgeError e) : v_(std::in_place_index<1>, std::move(e)) {}  // NOLINT: implicit

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const BridgeError& error() const& { assert(!ok()); return std::get<1>(v_); }
    BridgeError&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, BridgeError> v_;
};

}  // namespace velta::bridge

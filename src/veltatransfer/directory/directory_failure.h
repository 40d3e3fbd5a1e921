#pragma once
// How a directory or account service call fails: the finished text shown to
// the user, plus what a caller decides on. Callers tell "already verified"
// from "wrong code" or a lost connection by the code and the flags, never by
// the text, whose language may have changed in between.

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/app_error.h"
#include "core/result.h"

namespace velta::veltatransfer {

struct DirectoryFailure {
    std::string message;              // in the UI language of the moment it was built
    std::optional<std::string> code;  // the service's error code, when its reply carried one
    long status = 0;                  // the reply's status; 0 when no reply was read
    bool before_reply = false;        // no reply came: connection, TLS, time limit

    // The form commands answer with: the bare finished text.
    AppError error() const { return AppError::message(message); }
};

// A value or a DirectoryFailure.
template <class T = Unit>
class [[nodiscard]] DirectoryResult {
public:
    DirectoryResult(T v) : v_(std::in_place_index<0>, std::move(v)) {}                  // NOLINT: implicit
    DirectoryResult(DirectoryFailure f) : v_(std::in_place_index<1>, std::move(f)) {}  // NOLINT: implicit

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const DirectoryFailure& failure() const& { assert(!ok()); return std::get<1>(v_); }
    DirectoryFailure&& failure() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    // The command form: the value, or the finished text as a bare message.
    Result<T> to_result() && {
        if (ok()) return std::move(*this).value();
        return std::get<1>(v_).error();
    }

private:
    std::variant<T, DirectoryFailure> v_;
};

// A failure that carries only its text (no reply was involved in it).
inline DirectoryFailure directory_failure(std::string message) { return DirectoryFailure{std::move(message)}; }

}  // namespace velta::veltatransfer

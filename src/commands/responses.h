#pragma once
// How a command's outcome becomes its one answer: a success is the compact
// JSON text of the result, a failure a JSON string holding the error's
// display text.

#include <exception>
#include <string>
#include <type_traits>

#include "core/result.h"
#include "json/convert.h"
#include "platform/shell/invocation.h"

namespace velta::commands {

// The compact JSON text of a result; nothing (Unit) is null.
template <class T>
std::string answer_text(const T& value) {
    if constexpr (std::is_same_v<T, Unit>) {
        return "null";
    } else {
        std::string out;
        out.reserve(128);
        json::append_text(out, value);
        return out;
    }
}

inline void answer_error(platform::Resolver& resolver, const AppError& error) { resolver.reject(error.text()); }

template <class T>
void answer_value(platform::Resolver& resolver, const T& value) {
    std::string text;
    try {
        text = answer_text(value);
    } catch (const std::exception& e) {
        // No result type of the program fails to write; this guards the general case.
        resolver.reject(e.what());
        return;
    }
    resolver.resolve(std::move(text));
}

inline void answer_null(platform::Resolver& resolver) { resolver.resolve("null"); }

template <class T>
void answer(platform::Resolver& resolver, const Result<T>& outcome) {
    if (!outcome.ok()) {
        answer_error(resolver, outcome.error());
        return;
    }
    answer_value(resolver, outcome.value());
}

}  // namespace velta::commands

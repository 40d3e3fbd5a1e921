/*
 * Stores either a step's value or its error in one variant, where index 0 means success and index
 * 1 failure; callers test ok() before reading either side.
 */
#pragma once
// A value or the PluginError that kept a plugin step from producing it.

#include <cassert>
#include <utility>
#include <variant>

#include "core/result.h"
#include "updates/plugin_error.h"

namespace velta::updates {

template <class T = Unit>
class PluginResult {
public:
    // Both constructors are implicit, so a function can return a plain value or a PluginError
    // directly.
    PluginResult(T v) : v_(std::in_place_index<0>, std::move(v)) {}
    PluginResult(PluginError e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    // On an expiring result the value is moved out, which also serves move-only types.
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    T& operator*() & { return value(); }
    const PluginError& error() const& { assert(!ok()); return std::get<1>(v_); }

private:
    std::variant<T, PluginError> v_;
};

inline PluginResult<> plugin_ok() { return PluginResult<>(Unit{}); }

}  // namespace velta::updates

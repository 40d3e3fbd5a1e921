#pragma once
// The JSON arguments of plugin calls, read with the program's own JSON core:
// plain data, copied and released on any thread (no web-engine object).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/value.h"

namespace velta::platform {

class JsonValue {
public:
    JsonValue() = default;  // undefined

    // Parse error: "invalid JSON".
    static Result<JsonValue> parse(std::string_view text);

    bool is_undefined() const;  // also an absent member
    bool is_null() const;
    bool is_object() const;
    bool is_array() const;
    bool is_string() const;
    bool is_boolean() const;
    bool is_number() const;

    // Member of an object (undefined when absent or not an object).
    JsonValue operator[](std::string_view key) const;
    std::size_t size() const;  // array length, else 0
    JsonValue at(std::size_t index) const;
    std::vector<std::string> keys() const;

    std::string as_string() const;
    bool as_bool() const;
    double as_number() const;

    // Typed member reads: nullopt when absent or of another type.
    std::optional<std::string> string_member(std::string_view key) const;
    std::optional<bool> bool_member(std::string_view key) const;
    std::optional<double> number_member(std::string_view key) const;
    // An array of strings; nullopt when absent, not an array or holding a non-string.
    std::optional<std::vector<std::string>> string_list_member(std::string_view key) const;

    std::string to_json() const;

private:
    // A part of a parsed document: the document is shared, never changed.
    JsonValue(std::shared_ptr<const json::Value> root, const json::Value* node)
        : root_(std::move(root)), node_(node) {}
    std::shared_ptr<const json::Value> root_;
    const json::Value* node_ = nullptr;
};

}  // namespace velta::platform

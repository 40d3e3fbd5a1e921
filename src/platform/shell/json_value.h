#pragma once
// Reading the JSON arguments of plugin calls with the web engine's own JSON
// parser. A value belongs to the thread that parsed it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

typedef struct _JSCValue JSCValue;

namespace velta::platform {

class JsonValue {
public:
    JsonValue() = default;  // undefined
    ~JsonValue();
    JsonValue(const JsonValue& other);
    JsonValue& operator=(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(JsonValue&& other) noexcept;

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
    explicit JsonValue(JSCValue* adopted) : v_(adopted) {}
    JSCValue* v_ = nullptr;
};

}  // namespace velta::platform

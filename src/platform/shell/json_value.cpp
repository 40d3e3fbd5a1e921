/*
 * Lets callers walk into a parsed JSON document without checking each step. A value is a shared
 * hold on the whole document plus a pointer to one node inside it, so a member taken out stays
 * valid after the value it came from is gone. A missing member or index gives an undefined value,
 * which later lookups accept and answer with undefined again. The typed member reads rest on those
 * lookups.
 */
#include "platform/shell/json_value.h"

#include "json/parse.h"
#include "json/writer.h"

namespace velta::platform {

Result<JsonValue> JsonValue::parse(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed.ok()) return AppError::parse("invalid JSON");
    auto root = std::make_shared<const json::Value>(std::move(parsed).value());
    // Taken before root is moved from; the move changes the owner, not the document's address.
    const json::Value* node = root.get();
    return JsonValue(std::move(root), node);
}

bool JsonValue::is_undefined() const { return !node_; }
bool JsonValue::is_null() const { return node_ && node_->is_null(); }
bool JsonValue::is_object() const { return node_ && node_->is_object(); }
bool JsonValue::is_array() const { return node_ && node_->is_array(); }
bool JsonValue::is_string() const { return node_ && node_->is_string(); }
bool JsonValue::is_boolean() const { return node_ && node_->is_bool(); }
bool JsonValue::is_number() const { return node_ && node_->is_number(); }

JsonValue JsonValue::operator[](std::string_view key) const {
    const json::Value* member = node_ ? node_->find(key) : nullptr;
    if (!member) return {};
    return JsonValue(root_, member);
}

std::size_t JsonValue::size() const { return is_array() ? node_->as_array().size() : 0; }

JsonValue JsonValue::at(std::size_t index) const {
    // size() is 0 for whatever is not an array, so this one test also covers undefined values and
    // objects.
    if (index >= size()) return {};
    return JsonValue(root_, &node_->as_array()[index]);
}

std::vector<std::string> JsonValue::keys() const {
    std::vector<std::string> out;
    if (!is_object()) return out;
    for (const auto& m : node_->as_object()) out.push_back(m.key);
    return out;
}

std::string JsonValue::as_string() const { return is_string() ? node_->as_string() : std::string(); }
bool JsonValue::as_bool() const { return is_boolean() && node_->as_bool(); }
double JsonValue::as_number() const { return is_number() ? node_->number() : 0.0; }

std::optional<std::string> JsonValue::string_member(std::string_view key) const {
    JsonValue m = (*this)[key];
    if (!m.is_string()) return std::nullopt;
    return m.as_string();
}

std::optional<bool> JsonValue::bool_member(std::string_view key) const {
    JsonValue m = (*this)[key];
    if (!m.is_boolean()) return std::nullopt;
    return m.as_bool();
}

// Tells a stored 0 from an absent number, which as_number alone reads as 0.0 in both cases.
std::optional<double> JsonValue::number_member(std::string_view key) const {
    JsonValue m = (*this)[key];
    if (!m.is_number()) return std::nullopt;
    return m.as_number();
}

std::optional<std::vector<std::string>> JsonValue::string_list_member(std::string_view key) const {
    JsonValue m = (*this)[key];
    if (!m.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : m.node_->as_array()) {
        // One item of another type refuses the whole list: ["a", 1] gives nullopt, while [] gives
        // an empty list.
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.as_string());
    }
    return out;
}

std::string JsonValue::to_json() const { return node_ ? json::to_text(*node_) : "null"; }

}  // namespace velta::platform

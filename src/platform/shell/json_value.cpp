#include "platform/shell/json_value.h"

#include <jsc/jsc.h>

namespace velta::platform {

namespace {

// One JavaScript context per thread that reads plugin arguments. It is kept
// until the process ends: tearing a JavaScript VM down during exit races the
// engine's own shutdown.
JSCContext* thread_context() {
    thread_local JSCContext* ctx = jsc_context_new();
    return ctx;
}

}  // namespace

JsonValue::~JsonValue() {
    if (v_) g_object_unref(v_);
}
JsonValue::JsonValue(const JsonValue& o) : v_(o.v_ ? JSC_VALUE(g_object_ref(o.v_)) : nullptr) {}
JsonValue& JsonValue::operator=(const JsonValue& o) {
    if (this != &o) {
        JsonValue copy(o);
        std::swap(v_, copy.v_);
    }
    return *this;
}
JsonValue::JsonValue(JsonValue&& o) noexcept : v_(o.v_) { o.v_ = nullptr; }
JsonValue& JsonValue::operator=(JsonValue&& o) noexcept {
    std::swap(v_, o.v_);
    return *this;
}

Result<JsonValue> JsonValue::parse(std::string_view text) {
    std::string s(text);
    JSCContext* ctx = thread_context();
    JSCValue* v = jsc_value_new_from_json(ctx, s.c_str());
    JSCException* ex = jsc_context_get_exception(ctx);
    if (!v || ex) {
        jsc_context_clear_exception(ctx);
        if (v) g_object_unref(v);
        return AppError::parse("invalid JSON");
    }
    return JsonValue(v);
}

bool JsonValue::is_undefined() const { return !v_ || jsc_value_is_undefined(v_); }
bool JsonValue::is_null() const { return v_ && jsc_value_is_null(v_); }
bool JsonValue::is_object() const { return v_ && jsc_value_is_object(v_) && !jsc_value_is_array(v_); }
bool JsonValue::is_array() const { return v_ && jsc_value_is_array(v_); }
bool JsonValue::is_string() const { return v_ && jsc_value_is_string(v_); }
bool JsonValue::is_boolean() const { return v_ && jsc_value_is_boolean(v_); }
bool JsonValue::is_number() const { return v_ && jsc_value_is_number(v_); }

JsonValue JsonValue::operator[](std::string_view key) const {
    if (!is_object()) return {};
    std::string k(key);
    if (!jsc_value_object_has_property(v_, k.c_str())) return {};
    return JsonValue(jsc_value_object_get_property(v_, k.c_str()));
}

std::size_t JsonValue::size() const {
    if (!is_array()) return 0;
    JSCValue* len = jsc_value_object_get_property(v_, "length");
    auto n = static_cast<std::size_t>(jsc_value_to_double(len));
    g_object_unref(len);
    return n;
}

JsonValue JsonValue::at(std::size_t index) const {
    if (!is_array() || index >= size()) return {};
    return JsonValue(jsc_value_object_get_property_at_index(v_, static_cast<guint>(index)));
}

std::vector<std::string> JsonValue::keys() const {
    std::vector<std::string> out;
    if (!is_object()) return out;
    gchar** names = jsc_value_object_enumerate_properties(v_);
    for (gchar** p = names; p && *p; ++p) out.emplace_back(*p);
    g_strfreev(names);
    return out;
}

std::string JsonValue::as_string() const {
    if (!is_string()) return {};
    gchar* s = jsc_value_to_string(v_);
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

bool JsonValue::as_bool() const { return is_boolean() && jsc_value_to_boolean(v_); }
double JsonValue::as_number() const { return is_number() ? jsc_value_to_double(v_) : 0.0; }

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

std::optional<double> JsonValue::number_member(std::string_view key) const {
    JsonValue m = (*this)[key];
    if (!m.is_number()) return std::nullopt;
    return m.as_number();
}

std::optional<std::vector<std::string>> JsonValue::string_list_member(std::string_view key) const {
    JsonValue m = (*this)[key];
    if (!m.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < m.size(); ++i) {
        JsonValue item = m.at(i);
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.as_string());
    }
    return out;
}

std::string JsonValue::to_json() const {
    if (is_undefined()) return "null";
    gchar* s = jsc_value_to_json(v_, 0);
    std::string out = s ? s : "null";
    g_free(s);
    return out;
}

}  // namespace velta::platform

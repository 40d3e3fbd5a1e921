/*
 * Reads single members of a JSON object on behalf of the code that builds tokenizer components.
 * The field readers share one pattern: look up the key, return the fallback if nothing is set,
 * check the kind, then convert. Every failure is a parse error that quotes the key, component or
 * type concerned, so callers can pass it on unchanged.
 */
#include "search/tokenizer/component_fields.h"

#include <fmt/format.h>

namespace velta::search::tok {

namespace {
AppError wrong_kind(std::string_view key, std::string_view kind) {
    return AppError::parse(fmt::format("\"{}\" is not {}", key, kind));
}
}  // namespace

Result<bool> bool_field(const json::Value& v, std::string_view key, bool fallback) {
    const auto* f = v.find(key);
    if (!f || f->is_null()) return fallback;
    if (!f->is_bool()) return wrong_kind(key, "a boolean");
    return f->as_bool();
}

Result<std::string> string_field(const json::Value& v, std::string_view key, std::string fallback) {
    const auto* f = v.find(key);
    if (!f || f->is_null()) return fallback;
    if (!f->is_string()) return wrong_kind(key, "a string");
    return f->as_string();
}

Result<std::uint64_t> uint_field(const json::Value& v, std::string_view key, std::uint64_t fallback) {
    const auto* f = v.find(key);
    if (!f || f->is_null()) return fallback;
    if (!f->if_uint()) return wrong_kind(key, "a non-negative integer");
    return *f->if_uint();
}

// Has no fallback, unlike the field readers: a missing, null or non-string type is an error,
// because callers choose what to build from it.
Result<std::string> type_of(const json::Value& v, std::string_view what) {
    const auto* t = v.find("type");
    if (!v.is_object() || !t || !t->is_string()) return AppError::parse(fmt::format("{} without a type", what));
    return t->as_string();
}

AppError unsupported(std::string_view what, std::string_view type) {
    return AppError::parse(fmt::format("{} \"{}\" is not supported", what, type));
}

}  // namespace velta::search::tok

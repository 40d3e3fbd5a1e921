#pragma once
// The texts of JSON reading failures, and where a failure is kept while a
// reading runs. A reading that fails returns an AppError of the parse kind
// whose inner text is the message alone (values) or the message followed by
// " at line L column C" (text).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_error.h"

namespace velta::json {

class Value;

// Texts that describe what the input held ("found texts").
namespace found {
std::string null_();
std::string boolean(bool b);
std::string integer(std::int64_t v);
std::string integer(std::uint64_t v);
std::string floating(double v);
std::string string(std::string_view s);
inline std::string sequence() { return "sequence"; }
inline std::string map() { return "map"; }
// The found text of a parsed value.
std::string of(const Value& v);
}  // namespace found

namespace msg {
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, std::string_view alternatives);
// "struct Name with N elements" ("element" for one).
std::string struct_with(std::string_view name, std::size_t fields);
}  // namespace msg

// Line and column of a byte offset: lines count from 1, columns count the
// bytes of the line before the offset.
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
};
Position position_of(std::string_view text, std::size_t offset);

// The failure of one reading: the first message set wins.
struct Failure {
    std::string message;
    std::size_t offset = 0;
    bool has_offset = false;
    bool failed = false;

    void set(std::string m) {
        if (failed) return;
        message = std::move(m);
        failed = true;
    }
    void set_at(std::string m, std::size_t off) {
        if (failed) return;
        message = std::move(m);
        offset = off;
        has_offset = true;
        failed = true;
    }
    // The message, with the position when the failure came from text.
    std::string text(std::string_view input) const;
    AppError error(std::string_view input = {}) const { return AppError::parse(text(input)); }
};

}  // namespace velta::json

/*
 * Builds the messages of failed readings in layers. The found functions describe what the input
 * held, the msg functions set that description beside what was expected, and Failure::text adds
 * line and column when the failure has an offset. The position is worked out from the input at
 * that moment, so reading itself has to track just a byte offset.
 */
#include "json/error.h"

#include <fmt/format.h>

#include "json/number_format.h"
#include "json/value.h"
#include "json/writer.h"

namespace velta::json {

namespace found {
std::string null_() { return "null"; }
std::string boolean(bool b) { return b ? "boolean `true`" : "boolean `false`"; }
std::string integer(std::int64_t v) { return fmt::format("integer `{}`", v); }
std::string integer(std::uint64_t v) { return fmt::format("integer `{}`", v); }
// Goes through append_double, so a whole number keeps its fraction: 1.0 gives "floating point
// `1.0`" and cannot be mistaken for an integer.
std::string floating(double v) {
    std::string s = "floating point `";
    append_double(s, v);
    s.push_back('`');
    return s;
}
std::string string(std::string_view s) {
    std::string out = "string ";
    append_quoted(out, s);
    return out;
}
std::string of(const Value& v) {
    switch (v.kind()) {
        case Kind::Null: return null_();
        case Kind::Bool: return boolean(v.as_bool());
        // Dereferencing is sound in these three cases because the kind was matched just before.
        case Kind::Int: return integer(*v.if_int());
        case Kind::UInt: return integer(*v.if_uint());
        case Kind::Float: return floating(*v.if_float());
        case Kind::String: return string(v.as_string());
        case Kind::Array: return sequence();
        case Kind::Object: return map();
    }
    return null_();
}
}  // namespace found

namespace msg {
std::string invalid_type(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", n, expected);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}
std::string unknown_variant(std::string_view name, std::string_view alternatives) {
    return fmt::format("unknown variant `{}`, expected {}", name, alternatives);
}
std::string struct_with(std::string_view name, std::size_t fields) {
    // One field gives "struct Pair with 1 element", two give "2 elements".
    return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}
}  // namespace msg

Position position_of(std::string_view text, std::size_t offset) {
    Position p;
    // An offset past the end counts as the end, which keeps the loop inside the text.
    if (offset > text.size()) offset = text.size();
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++p.line;
            p.column = 0;
        } else {
            ++p.column;
        }
    }
    return p;
}

std::string Failure::text(std::string_view input) const {
    // Failures recorded with set() have no offset, so reading from a value gives the bare message.
    if (!has_offset) return message;
    Position p = position_of(input, offset);
    return fmt::format("{} at line {} column {}", message, p.line, p.column);
}

}  // namespace velta::json

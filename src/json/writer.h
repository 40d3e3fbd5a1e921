#pragma once
// JSON text output, compact or pretty. Separators are placed by the writer:
// callers emit keys, values and container bounds in order.
//
// Compact: no white space at all. Pretty: every entry on its own line,
// indented two spaces per level, "key": value with one space after the
// colon, empty containers as {} and [].

#include <cstdint>
#include <string>
#include <string_view>

namespace velta::json {

class Value;

// Appends `s` as a JSON string: quote and backslash escaped, \b \t \n \f \r,
// other control characters as \u00xx; everything else unchanged.
void append_quoted(std::string& out, std::string_view s);

class Writer {
public:
    explicit Writer(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

    void null_();
    void boolean(bool b);
    void uint(std::uint64_t v);
    void int_(std::int64_t v);
    // Non-finite numbers are written as null.
    void float64(double v);
    void float32(float v);
    void string(std::string_view s);
    // Writes already formed JSON text as one value.
    void raw(std::string_view json);

    void begin_object();
    void key(std::string_view k);
    void end_object();
    void begin_array();
    void end_array();

    std::string& out() { return out_; }

private:
    void before_value();
    void newline_indent();

    std::string& out_;
    bool pretty_;
    bool need_comma_ = false;
    bool after_key_ = false;
    bool just_opened_ = false;
    int depth_ = 0;
};

void write_value(Writer& w, const Value& v);

// A value as compact or pretty text.
std::string to_text(const Value& v);
std::string to_pretty_text(const Value& v);

}  // namespace velta::json

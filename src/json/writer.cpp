/*
 * Turns a stream of value, key and container calls into JSON text appended to the caller's string.
 * Values pass through before_value, which settles the comma and line break from flags left by the
 * previous call; key does the same for object members and then tells the following value to add
 * nothing. Callers must therefore give a key before each member's value and close containers in
 * matching order. write_value drives these calls recursively from a Value tree.
 */
#include "json/writer.h"

#include <array>
#include <cmath>

#include "json/number_format.h"
#include "json/value.h"

namespace velta::json {

namespace {

// A zero entry means the byte is copied as is, 'u' asks for the six-character form, and another
// entry is the character to put after the backslash. The short forms are set after the loop
// because they overwrite its 'u'.
constexpr std::array<char, 256> make_escape_table() {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
    out.push_back('"');
    const char* p = s.data();
    const char* end = p + s.size();
    // Start of the pending bytes that need no escape; they are appended in one go when an escape
    // or the end is reached.
    const char* run = p;
    while (p < end) {
        // Without the unsigned cast, bytes from 0x80 up could become negative indexes where char
        // is signed.
        const char esc = kEscape[static_cast<unsigned char>(*p)];
        if (esc == 0) {
            ++p;
            continue;
        }
        out.append(run, p);
        if (esc == 'u') {
            static constexpr char hex[] = "0123456789abcdef";
            const auto c = static_cast<unsigned char>(*p);
            const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(u, 6);
        } else {
            const char two[2] = {'\\', esc};
            out.append(two, 2);
        }
        ++p;
        run = p;
    }
    out.append(run, end);
    out.push_back('"');
}

void Writer::newline_indent() {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void Writer::before_value() {
    // The key has already written the comma, indentation and colon, so its value follows on the
    // same line.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (need_comma_) out_.push_back(',');
    // A top-level value gets no line break before it.
    if (pretty_ && depth_ > 0) newline_indent();
    just_opened_ = false;
}

void Writer::null_() {
    before_value();
    out_.append("null");
    need_comma_ = true;
}

void Writer::boolean(bool b) {
    before_value();
    out_.append(b ? "true" : "false");
    need_comma_ = true;
}

void Writer::uint(std::uint64_t v) {
    before_value();
    append_uint(out_, v);
    need_comma_ = true;
}

void Writer::int_(std::int64_t v) {
    before_value();
    append_int(out_, v);
    need_comma_ = true;
}

void Writer::float64(double v) {
    before_value();
    // JSON has no spelling for NaN or infinity.
    if (std::isfinite(v)) {
        append_double(out_, v);
    } else {
        out_.append("null");
    }
    need_comma_ = true;
}

void Writer::float32(float v) {
    before_value();
    if (std::isfinite(v)) {
        append_float(out_, v);
    } else {
        out_.append("null");
    }
    need_comma_ = true;
}

void Writer::string(std::string_view s) {
    before_value();
    append_quoted(out_, s);
    need_comma_ = true;
}

void Writer::raw(std::string_view json) {
    before_value();
    out_.append(json);
    need_comma_ = true;
}

void Writer::begin_object() {
    before_value();
    out_.push_back('{');
    ++depth_;
    need_comma_ = false;
    just_opened_ = true;
}

void Writer::key(std::string_view k) {
    if (need_comma_) out_.push_back(',');
    if (pretty_) newline_indent();
    just_opened_ = false;
    append_quoted(out_, k);
    out_.append(pretty_ ? ": " : ":");
    after_key_ = true;
    need_comma_ = false;
}

void Writer::end_object() {
    // Lowered before indenting, so the closing brace lines up with the line that opened the
    // object. If nothing was written since the opening, no break is added and the result is {}.
    --depth_;
    if (pretty_ && !just_opened_) newline_indent();
    out_.push_back('}');
    need_comma_ = true;
    // The parent now has an entry: for {"a":{}} in pretty mode, the outer brace still goes on its
    // own line.
    just_opened_ = false;
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    ++depth_;
    need_comma_ = false;
    just_opened_ = true;
}

void Writer::end_array() {
    --depth_;
    if (pretty_ && !just_opened_) newline_indent();
    out_.push_back(']');
    need_comma_ = true;
    just_opened_ = false;
}

void write_value(Writer& w, const Value& v) {
    switch (v.kind()) {
        case Kind::Null: w.null_(); return;
        case Kind::Bool: w.boolean(v.as_bool()); return;
        // The dereference relies on the case label: if_int is non-null for Kind::Int, as if_uint
        // and if_float are for theirs.
        case Kind::Int: w.int_(*v.if_int()); return;
        case Kind::UInt: w.uint(*v.if_uint()); return;
        case Kind::Float: w.float64(*v.if_float()); return;
        case Kind::String: w.string(v.as_string()); return;
        case Kind::Array:
            w.begin_array();
            for (const Value& e : v.as_array()) write_value(w, e);
            w.end_array();
            return;
        case Kind::Object:
            w.begin_object();
            for (const Member& m : v.as_object()) {
                w.key(m.key);
                write_value(w, m.value);
            }
            w.end_object();
            return;
    }
}

std::string to_text(const Value& v) {
    std::string out;
    Writer w(out);
    write_value(w, v);
    return out;
}

std::string to_pretty_text(const Value& v) {
    std::string out;
    Writer w(out, true);
    write_value(w, v);
    return out;
}

}  // namespace velta::json

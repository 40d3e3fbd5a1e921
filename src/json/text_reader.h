#pragma once
// A pull reader over JSON text. Records and lists are read straight from the
// text through it, and the parser builds generic values with it; both meet
// the same grammar, limits and failure texts.
//
// Every operation returns false once it failed; the failure (message and
// byte offset) is kept in failure() and the first one set wins. Positions:
// a failure about a character that was looked at counts that character, one
// about a value counts the value's text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.h"
#include "json/value.h"

namespace velta::json {

// A number as read: its kind decides which fields count.
struct Number {
    enum class Kind : std::uint8_t { UInt, Int, Float } kind = Kind::UInt;
    std::uint64_t u = 0;  // UInt
    std::int64_t i = 0;   // Int (negative)
    double d = 0.0;       // Float

    std::string found() const;
};

class TextReader {
public:
    // Nesting levels allowed: entering the 128th open array or object fails.
    static constexpr int kDepthLimit = 128;

    explicit TextReader(std::string_view text) : begin_(text.data()), p_(text.data()),
                                                 end_(text.data() + text.size()) {}

    std::string_view text() const { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }
    Failure& failure() { return failure_; }
    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

    // Skips white space; the next byte, or -1 at the end of the text.
    int peek() {
        while (p_ < end_) {
            const char c = *p_;
            if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
                ++p_;
                continue;
            }
            return static_cast<unsigned char>(c);
        }
        return -1;
    }
    void bump() { ++p_; }

    // Failure at the current offset (what was consumed counts).
    bool fail(std::string message) {
        failure_.set_at(std::move(message), offset());
        return false;
    }
    // Failure about the byte at the cursor (it counts too).
    bool fail_peek(std::string message) {
        failure_.set_at(std::move(message), p_ < end_ ? offset() + 1 : offset());
        return false;
    }

    // Call right after consuming "[" or "{".
    bool enter() {
        if (--depth_left_ == 0) return fail("recursion limit exceeded");
        return true;
    }
    void leave() { ++depth_left_; }

    // The cursor is on '"'. The view may point into the text or into a
    // scratch buffer that the next string read reuses.
    bool read_string(std::string& out);
    bool read_string_view(std::string_view& out);
    // The cursor is on '-' or a digit.
    bool read_number(Number& n);
    // The cursor is on the first letter, which is consumed with the rest.
    bool read_literal(const char* word);

    // Reads and discards any value (nesting counted).
    bool skip_value();
    // Reads any value into a generic value.
    bool read_value(Value& out);

    // Array elements: false on failure; `has` tells whether an element follows.
    bool next_element(bool& first, bool& has);
    // Object members: on true with `has`, the cursor is on the key's '"'.
    bool next_key(bool& first, bool& has);
    bool read_colon();
    // Closes the array form of a record after its last field.
    bool end_record_array();
    // Only white space may follow the top-level value.
    bool finish();

    // Fails with the invalid-type message for the value at the cursor
    // (consuming scalars to describe them); always returns false.
    bool invalid_type(std::string_view expected);

private:
    bool read_string_slow(std::string& out, const char* run);
    bool read_escape(std::string& out);
    bool read_hex4(std::uint32_t& v);
    bool check_utf8();

    const char* begin_;
    const char* p_;
    const char* end_;
    int depth_left_ = kDepthLimit;
    std::string scratch_;
    std::vector<Value> value_stack_;
    std::vector<Member> member_stack_;
    Failure failure_;
};

}  // namespace velta::json

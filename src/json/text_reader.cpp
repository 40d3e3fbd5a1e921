/*
 * Turns JSON text into values by moving one cursor, p_, forward over the input. Composite readers
 * peek at the next significant byte, pick a branch from it and call string, number, literal or
 * nesting helpers, each of which leaves the cursor just past what it accepted. Opening and closing
 * brackets are consumed by the caller of next_element and next_key, which handle only what lies
 * between items. A false result travels straight up through the callers; depth count and shared
 * stacks are rolled back on success alone, so a failure must end the whole read.
 */
#include "json/text_reader.h"

#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <system_error>
#include <vector>

#include "json/value.h"

namespace velta::json {

namespace {

// kPlain has to stay 0: the class table starts zero-filled, so a byte that gets no explicit class
// counts as plain.
enum : std::uint8_t { kPlain = 0, kQuote, kBackslash, kControl, kHigh };

// Sorts bytes by whether a string scan may run over them. Bytes from 0x80 up get their own class
// because they need UTF-8 validation, while 0x7F stays plain since JSON permits it unescaped.
constexpr std::array<std::uint8_t, 256> make_string_table() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = kControl;
    for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
    t['"'] = kQuote;
    t['\\'] = kBackslash;
    return t;
}
// Index it through unsigned char: where plain char is signed, a byte such as 0xE9 would otherwise
// give a negative index.
constexpr std::array<std::uint8_t, 256> kStringClass = make_string_table();

// Picks the shortest encoding from the size of the code point and does no checking, so callers
// must pass at most 0x10FFFF and no surrogate. For 0xE9 the two-byte branch gives 0xC0 | 3 = 0xC3,
// then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string Number::found() const {
    switch (kind) {
        // Inside this member, `found::` still names the namespace, because lookup of a name before
        // `::` ignores functions.
        case Kind::UInt: return found::integer(u);
        case Kind::Int: return found::integer(i);
        case Kind::Float: return found::floating(d);
    }
    return {};
}

// Validates one UTF-8 sequence whose lead byte is at the cursor and steps over it.
bool TextReader::check_utf8() {
    // The lead byte fixes the length and supplies the top bits, and each continuation byte adds
    // six more. E2 82 AC starts with 0x2, becomes 0x82, then 0x20AC. At least one byte must
    // remain, as s[0] is read unchecked.
    const auto* s = reinterpret_cast<const unsigned char*>(p_);
    const auto left = static_cast<std::size_t>(end_ - p_);
    const unsigned char c = s[0];
    std::size_t n = 0;
    std::uint32_t cp = 0;
    // Starting at C2 rejects C0 and C1, which could only begin overlong two-byte forms; that is
    // why the later overlong test covers just lengths 3 and 4.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        ++p_;
        return fail("invalid unicode code point");
    }
    // Must come before the loop below, which reads s[k] without a bounds check.
    if (left < n) {
        p_ = end_;
        return fail("EOF while parsing a string");
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((s[k] & 0xC0) != 0x80) {
            // Leaves the cursor on the byte that broke the sequence, so the reported offset covers
            // just the bytes accepted before it.
            p_ += k;
            return fail("invalid unicode code point");
        }
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    p_ += n;
    // These ranges can be judged only from the finished code point: E0 80 80 decodes to 0 and is
    // overlong, ED A0 80 decodes to the surrogate 0xD800, and F4 90 80 80 exceeds 0x10FFFF.
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return fail("invalid unicode code point");
    }
    return true;
}

// Takes exactly four hex digits of either case, shifting each into v from the right, so "00e9"
// gives 0xE9. A bad character is consumed before the failure and therefore counts in its offset.
bool TextReader::read_hex4(std::uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
        if (p_ == end_) return fail("EOF while parsing a string");
        const char c = *p_++;
        std::uint32_t d;
        if (c >= '0' && c <= '9') {
            d = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return fail("invalid escape");
        }
        v = (v << 4) | d;
    }
    return true;
}

// The cursor is just past the backslash.
bool TextReader::read_escape(std::string& out) {
    if (p_ == end_) return fail("EOF while parsing a string");
    const char c = *p_++;
    switch (c) {
        case '"': out.push_back('"'); return true;
        case '\\': out.push_back('\\'); return true;
        case '/': out.push_back('/'); return true;
        case 'b': out.push_back('\b'); return true;
        case 'f': out.push_back('\f'); return true;
        case 'n': out.push_back('\n'); return true;
        case 'r': out.push_back('\r'); return true;
        case 't': out.push_back('\t'); return true;
        case 'u': break;
        default: return fail("invalid escape");
    }
    std::uint32_t n1;
    if (!read_hex4(n1)) return false;
    // A trailing surrogate cannot come first, so it is refused before the test for a leading one.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    // Outside the surrogate range, the four digits already are the code point.
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        append_utf8(out, n1);
        return true;
    }
    // A leading surrogate needs its trailing partner as the next escape.
    if (p_ == end_) return fail("EOF while parsing a string");
    if (*p_ != '\\') {
        ++p_;
        return fail("unexpected end of hex escape");
    }
    ++p_;
    if (p_ == end_) return fail("EOF while parsing a string");
    if (*p_ != 'u') {
        ++p_;
        return fail("unexpected end of hex escape");
    }
    ++p_;
    std::uint32_t n2;
    if (!read_hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail("lone leading surrogate in hex escape");
    // Each half carries ten bits, offset by 0x10000. D83D DE00 gives 0x3D << 10 | 0x200 = 0xF600,
    // and adding 0x10000 gives 0x1F600.
    append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
}

// Continues a string whose content from `run` to the cursor is plain; the
// cursor is on a byte that is not.
bool TextReader::read_string_slow(std::string& out, const char* run) {
    // Text is copied in runs rather than byte by byte: run marks the first byte not yet appended,
    // and it is flushed at a quote or a backslash.
    for (;;) {
        while (p_ < end_ && kStringClass[static_cast<unsigned char>(*p_)] == kPlain) ++p_;
        if (p_ == end_) {
            return fail("EOF while parsing a string");
        }
        switch (kStringClass[static_cast<unsigned char>(*p_)]) {
            case kQuote:
                out.append(run, p_);
                ++p_;
                return true;
            case kBackslash:
                out.append(run, p_);
                ++p_;
                if (!read_escape(out)) return false;
                // The escape wrote its own decoded text, so the next run starts behind it; keeping
                // the old start would copy the raw escape as well.
                run = p_;
                break;
            case kControl:
                ++p_;
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            case kHigh:
                // A valid sequence stays inside the current run and is copied with it later, so
                // run does not move here.
                if (!check_utf8()) return false;
                break;
        }
    }
}

// Strings made up only of plain bytes are copied in one assignment. Any other stop, including the
// end of the text, goes to read_string_slow, which finishes the string or reports the failure.
bool TextReader::read_string(std::string& out) {
    ++p_;  // opening quote
    const char* start = p_;
    while (p_ < end_ && kStringClass[static_cast<unsigned char>(*p_)] == kPlain) ++p_;
    if (p_ < end_ && *p_ == '"') {
        out.assign(start, p_);
        ++p_;
        return true;
    }
    // read_string_slow appends, so whatever the caller left in out must go first.
    out.clear();
    return read_string_slow(out, start);
}

// Avoids copying where it can: unlike read_string, it validates non-ASCII bytes in its own loop,
// so a string without escapes is returned as a view into the text. Only an escape, a control
// character or the end of the text leads to scratch_.
bool TextReader::read_string_view(std::string_view& out) {
    ++p_;
    const char* start = p_;
    for (;;) {
        while (p_ < end_ && kStringClass[static_cast<unsigned char>(*p_)] == kPlain) ++p_;
        if (p_ < end_ && *p_ == '"') {
            out = std::string_view(start, static_cast<std::size_t>(p_ - start));
            ++p_;
            return true;
        }
        if (p_ < end_ && kStringClass[static_cast<unsigned char>(*p_)] == kHigh) {
            if (!check_utf8()) return false;
            continue;
        }
        break;
    }
    scratch_.clear();
    // Passing start, not the cursor, makes the already validated prefix part of the first run
    // copied.
    if (!read_string_slow(scratch_, start)) return false;
    out = scratch_;
    return true;
}

// Compares only the letters of word and does not look at what follows. For "nullx" it succeeds
// with the cursor on x, which then fails in whichever call expects a comma, a bracket or the end.
bool TextReader::read_literal(const char* word) {
    ++p_;  // first letter, already matched
    for (const char* w = word + 1; *w; ++w) {
        if (p_ == end_) return fail("EOF while parsing a value");
        // The mismatching byte is consumed by the comparison itself, so the failure offset
        // includes it.
        if (*p_++ != *w) return fail("expected ident");
    }
    return true;
}

// Checks the JSON grammar by hand while gathering the integer magnitude, then picks the narrowest
// kind. The conversion at the end cannot replace the checks, since std::from_chars accepts forms
// JSON forbids, such as "01" and "1.".
bool TextReader::read_number(Number& n) {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
        negative = true;
        ++p_;
    }
    if (p_ == end_) return fail("invalid number");
    if (!is_digit(static_cast<unsigned char>(*p_))) {
        ++p_;
        return fail("invalid number");
    }
    std::uint64_t mag = 0;
    bool overflow = false;
    int int_digits = 0;
    // A leading zero must stand alone. This branch leaves int_digits at 0, which the order
    // estimate below uses to tell that the fraction holds the first significant digit.
    if (*p_ == '0') {
        ++p_;
        if (p_ < end_ && is_digit(static_cast<unsigned char>(*p_))) {
            ++p_;
            return fail("invalid number");
        }
    } else {
        while (p_ < end_ && is_digit(static_cast<unsigned char>(*p_))) {
            const auto d = static_cast<std::uint64_t>(*p_ - '0');
            if (!overflow) {
                // Tests before multiplying, so mag never wraps. With mag at 1844674407370955161, a
                // next digit of 5 gives exactly UINT64_MAX and passes, while 6 sets overflow.
                // Scanning goes on afterwards, because the cursor must still reach the end of the
                // number.
                if (mag > (UINT64_MAX - d) / 10) {
                    overflow = true;
                } else {
                    mag = mag * 10 + d;
                }
            }
            ++int_digits;
            ++p_;
        }
    }
    bool is_float = false;
    int frac_zeros = 0;  // leading zeros of the fraction when the integer part is 0
    bool frac_seen_nonzero = false;
    if (p_ < end_ && *p_ == '.') {
        is_float = true;
        ++p_;
        if (p_ == end_) return fail("EOF while parsing a value");
        if (!is_digit(static_cast<unsigned char>(*p_))) {
            ++p_;
            return fail("invalid number");
        }
        while (p_ < end_ && is_digit(static_cast<unsigned char>(*p_))) {
            if (!frac_seen_nonzero) {
                if (*p_ == '0') {
                    ++frac_zeros;
                } else {
                    frac_seen_nonzero = true;
                }
            }
            ++p_;
        }
    }
    long long exp_value = 0;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        is_float = true;
        ++p_;
        bool exp_negative = false;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
            exp_negative = *p_ == '-';
            ++p_;
        }
        if (p_ == end_) return fail("EOF while parsing a value");
        if (!is_digit(static_cast<unsigned char>(*p_))) {
            ++p_;
            return fail("invalid number");
        }
        while (p_ < end_ && is_digit(static_cast<unsigned char>(*p_))) {
            // Stops accumulating once the value has six digits, which keeps it at or below 999999
            // however long the exponent is. Remaining digits are still consumed.
            if (exp_value < 100000) exp_value = exp_value * 10 + (*p_ - '0');
            ++p_;
        }
        if (exp_negative) exp_value = -exp_value;
    }
    // Integers too large for 64 bits skip this block and become Float, as do negative ones below
    // INT64_MIN.
    if (!is_float && !overflow) {
        if (!negative) {
            n.kind = Number::Kind::UInt;
            n.u = mag;
            return true;
        }
        // Integer "-0" is stored as UInt 0, which keeps Int strictly negative. "-0.0" takes the
        // Float path and keeps its sign.
        if (mag == 0) {
            n.kind = Number::Kind::UInt;
            n.u = 0;
            return true;
        }
        if (mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            n.kind = Number::Kind::Int;
            // The magnitude 2^63 does not fit in int64_t, so it cannot be cast and negated like
            // the others.
            n.i = mag == static_cast<std::uint64_t>(INT64_MAX) + 1
                      ? INT64_MIN
                      : -static_cast<std::int64_t>(mag);
            return true;
        }
    }
    n.kind = Number::Kind::Float;
    double d = 0.0;
    // Converts the whole scanned text again, sign included, instead of building on mag, which is
    // incomplete after an overflow.
    auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
        // Tell overflow from underflow by the decimal order of magnitude.
        long long order = int_digits > 0 && !(int_digits == 1 && start[negative ? 1 : 0] == '0')
                              ? int_digits
                              : (frac_seen_nonzero ? -frac_zeros : -1000000);
        // Positive means too large, otherwise too small. "1e400" has one integer digit, so 1 + 400
        // = 401 fails; "0.001e-400" has two leading zeros, so -2 - 400 = -402 becomes zero. The
        // -1000000 used for an all-zero number stays negative even with the largest exponent,
        // 999999.
        order += exp_value;
        if (order > 0) return fail("number out of range");
        d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
        return fail("invalid number");
    }
    n.d = d;
    return true;
}

// The caller starts with first = true and passes the same variable each time. The closing bracket
// is left under the cursor when has is false, so the caller must bump past it. An opening comma,
// as in "[,1]", is not caught here but by the read of the element.
bool TextReader::next_element(bool& first, bool& has) {
    const int c = peek();
    if (c < 0) return fail_peek("EOF while parsing a list");
    if (c == ']') {
        has = false;
        return true;
    }
    if (first) {
        first = false;
        has = true;
        return true;
    }
    if (c != ',') return fail_peek("expected `,` or `]`");
    bump();
    const int d = peek();
    // Checked here because the caller, told that an element follows, would try to read `]` as a
    // value.
    if (d == ']') return fail_peek("trailing comma");
    if (d < 0) return fail_peek("EOF while parsing a value");
    has = true;
    return true;
}

// Follows the same protocol as next_element, with the closing brace left for the caller. It also
// insists on a quote, which is the precondition of the string readers that callers invoke next.
bool TextReader::next_key(bool& first, bool& has) {
    const int c = peek();
    if (c < 0) return fail_peek("EOF while parsing an object");
    if (c == '}') {
        has = false;
        return true;
    }
    if (first) {
        first = false;
        if (c != '"') return fail_peek("key must be a string");
        has = true;
        return true;
    }
    if (c != ',') return fail_peek("expected `,` or `}`");
    bump();
    const int d = peek();
    if (d == '"') {
        has = true;
        return true;
    }
    if (d == '}') return fail_peek("trailing comma");
    if (d < 0) return fail_peek("EOF while parsing a value");
    return fail_peek("key must be a string");
}

// Stops right behind the colon; white space after it is skipped by the peek that opens the value
// read.
bool TextReader::read_colon() {
    const int c = peek();
    if (c == ':') {
        bump();
        return true;
    }
    if (c < 0) return fail_peek("EOF while parsing an object");
    return fail_peek("expected `:`");
}

// Consumes the closing bracket itself, unlike next_element. Anything else fails: "]" after a comma
// is a trailing comma, while a further value counts as trailing characters.
bool TextReader::end_record_array() {
    const int c = peek();
    if (c == ']') {
        bump();
        return true;
    }
    if (c < 0) return fail_peek("EOF while parsing a list");
    if (c == ',') {
        bump();
        if (peek() == ']') return fail_peek("trailing comma");
    }
    return fail_peek("trailing characters");
}

// A successful check also moves the cursor over the remaining white space to the end of the text.
bool TextReader::finish() {
    if (peek() >= 0) return fail_peek("trailing characters");
    return true;
}

// Scalars are read in full first, so a malformed one reports its own syntax failure instead of a
// type mismatch. Arrays and objects are not entered, and the failure counts only their opening
// bracket.
bool TextReader::invalid_type(std::string_view expected) {
    const int c = peek();
    switch (c) {
        case -1: return fail("EOF while parsing a value");
        case 'n':
            if (!read_literal("null")) return false;
            return fail(msg::invalid_type(found::null_(), expected));
        case 't':
            if (!read_literal("true")) return false;
            return fail(msg::invalid_type(found::boolean(true), expected));
        case 'f':
            if (!read_literal("false")) return false;
            return fail(msg::invalid_type(found::boolean(false), expected));
        case '"': {
            std::string_view s;
            if (!read_string_view(s)) return false;
            // The view is used before another string read can overwrite scratch_.
            return fail(msg::invalid_type(found::string(s), expected));
        }
        case '[': return fail_peek(msg::invalid_type(found::sequence(), expected));
        case '{': return fail_peek(msg::invalid_type(found::map(), expected));
        default:
            if (c == '-' || is_digit(c)) {
                Number n;
                if (!read_number(n)) return false;
                return fail(msg::invalid_type(n.found(), expected));
            }
            return fail_peek("expected value");
    }
}

// Walks the same grammar as read_value without building anything, so malformed content fails even
// when its value is unwanted. Recursion is bounded by enter(), which each array or object passes
// before its contents are read.
bool TextReader::skip_value() {
    const int c = peek();
    switch (c) {
        case -1: return fail("EOF while parsing a value");
        case 'n': return read_literal("null");
        case 't': return read_literal("true");
        case 'f': return read_literal("false");
        case '"': {
            std::string_view s;
            return read_string_view(s);
        }
        case '[': {
            bump();
            if (!enter()) return false;
            bool first = true, has = false;
            for (;;) {
                if (!next_element(first, has)) return false;
                if (!has) break;
                if (!skip_value()) return false;
            }
            bump();
            leave();
            return true;
        }
        case '{': {
            bump();
            if (!enter()) return false;
            bool first = true, has = false;
            for (;;) {
                if (!next_key(first, has)) return false;
                if (!has) break;
                std::string_view k;
                // The key is dropped, but reading it still validates its escapes and UTF-8 and
                // moves the cursor to the colon.
                if (!read_string_view(k) || !read_colon() || !skip_value()) return false;
            }
            bump();
            leave();
            return true;
        }
        default:
            if (c == '-' || is_digit(c)) {
                Number n;
                return read_number(n);
            }
            return fail_peek("expected value");
    }
}

// Builds the value recursively. Literals are assigned to out before their letters are checked, so
// out is meaningful only when the result is true.
bool TextReader::read_value(Value& out) {
    const int c = peek();
    switch (c) {
        case -1: return fail("EOF while parsing a value");
        case 'n':
            out = Value();
            return read_literal("null");
        case 't':
            out = Value(true);
            return read_literal("true");
        case 'f':
            out = Value(false);
            return read_literal("false");
        case '"': {
            std::string s;
            if (!read_string(s)) return false;
            out = Value(std::move(s));
            return true;
        }
        case '[': {
            bump();
            if (!enter()) return false;
            // Elements gather on a stack shared by all levels, so each array
            // is allocated once at its final size.
            const std::size_t base = value_stack_.size();
            bool first = true, has = false;
            for (;;) {
                if (!next_element(first, has)) return false;
                if (!has) break;
                // Read into a local first: the recursive call may grow value_stack_ and move its
                // storage, which would invalidate a reference to a slot in it.
                Value element;
                if (!read_value(element)) return false;
                value_stack_.push_back(std::move(element));
            }
            bump();
            leave();
            // Everything from base up belongs to this array. In [1,[2,3],4] the inner array starts
            // at base 1, takes 2 and 3, and cuts the stack back to the single 1 before the outer
            // level pushes the finished inner array. An index survives reallocation where an
            // iterator would not.
            Array items(std::make_move_iterator(value_stack_.begin() + static_cast<std::ptrdiff_t>(base)),
                        std::make_move_iterator(value_stack_.end()));
            value_stack_.resize(base);
            out = Value(std::move(items));
            return true;
        }
        case '{': {
            bump();
            if (!enter()) return false;
            // Same scheme as for arrays, on a separate stack, because nested objects add their
            // members while this one is still open.
            const std::size_t base = member_stack_.size();
            bool first = true, has = false;
            for (;;) {
                if (!next_key(first, has)) return false;
                if (!has) break;
                Member m;
                if (!read_string(m.key) || !read_colon() || !read_value(m.value)) return false;
                member_stack_.push_back(std::move(m));
            }
            bump();
            leave();
            std::vector<Member> members(
                std::make_move_iterator(member_stack_.begin() + static_cast<std::ptrdiff_t>(base)),
                std::make_move_iterator(member_stack_.end()));
            member_stack_.resize(base);
            // Members are handed over in text order with repeated keys still present; ordering
            // them is left to from_unsorted.
            out = Value(Object::from_unsorted(std::move(members)));
            return true;
        }
        default:
            if (c == '-' || is_digit(c)) {
                Number n;
                if (!read_number(n)) return false;
                // The kind carries over into the generic value, so 1 is stored from the unsigned
                // field and 1.0 from the double.
                switch (n.kind) {
                    case Number::Kind::UInt: out = Value(n.u); break;
                    case Number::Kind::Int: out = Value(n.i); break;
                    case Number::Kind::Float: out = Value(n.d); break;
                }
                return true;
            }
            return fail_peek("expected value");
    }
}

}  // namespace velta::json

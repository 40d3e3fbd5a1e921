/*
 * Turns C++ values into JSON and back, with one codec per type picked at compile time. Containers
 * and optionals hand their contents to the codec of the inner type, so a nested type is read by
 * recursion through Codec<T>. Text reading looks at the next character to pick a branch and lets
 * the TextReader record a failure; value reading tests the kind of the Value and records it in the
 * Failure passed along. Either way false means a message has been left behind and the output may
 * be half filled, so callers drop it.
 */
#pragma once
// How each kind of field is read and written. Codec<T> is specialised per
// type; records (json/record.h) and enumerations (json/enumeration.h) get
// theirs from their declarations.
//
// A codec offers:
//   static std::string expected();                     the expected text of messages
//   static bool read(TextReader&, T&);                 straight from text
//   template <bool Owned> static bool read_value(ValueRef<Owned>, T&, Failure&);
//   static void write(Writer&, const T&);
//   static Value to_value(const T&);
// Owned reading may move texts out of the value; borrowed reading copies.

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/error.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace velta::json {

// A codec cannot deduce Owned through this alias, because conditional_t is a non-deduced context.
// Calls therefore spell it out, as in read_value<Owned>(...).
template <bool Owned>
using ValueRef = std::conditional_t<Owned, Value&, const Value&>;

// Declared without a body, so using a type that has no codec stops at compile time.
template <class T>
struct Codec;

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Takes an int because peek() gives a negative number at the end of the input, which must not pass
// as a digit.
inline bool is_digit_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }

template <class V>
decltype(auto) take(V& v) {
    if constexpr (std::is_const_v<V>) {
        return static_cast<const V&>(v);
    } else {
        return std::move(v);
    }
}
}  // namespace detail

// Whether a value counts as absent for keys that are left out when absent:
// none, an empty text or list, zero, false.
template <class T>
bool is_absent(const T& v) {
    // The order of the tests matters. An optional is judged by whether it holds something, so one
    // holding 0 is present, and bool has to come before the arithmetic test, which it would
    // satisfy too.
    if constexpr (detail::is_optional<T>::value) {
        return !v.has_value();
    } else if constexpr (std::is_same_v<T, bool>) {
        return !v;
    } else if constexpr (std::is_arithmetic_v<T>) {
        return v == T{};
    } else if constexpr (requires { v.empty(); }) {
        return v.empty();
    } else {
        // Enumerations end up here, so a field of such a type is written even when it is marked
        // omit_if_absent().
        return false;
    }
}

// ----------------------------------------------------------------- text
template <>
struct Codec<std::string> {
    static std::string expected() { return "a string"; }
    static bool read(TextReader& r, std::string& out) {
        if (r.peek() == '"') return r.read_string(out);
        return r.invalid_type("a string");
    }
    template <bool Owned>
    static bool read_value(ValueRef<Owned> v, std::string& out, Failure& f) {
        // The pointer is null for another kind; otherwise it points into the value itself, which
        // is what lets the owned branch move the text out.
        if (auto* s = v.if_string()) {
            if constexpr (Owned) {
                out = std::move(*s);
            } else {
                out = *s;
            }
            return true;
        }
        f.set(msg::invalid_type(found::of(v), "a string"));
        return false;
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static Value to_value(const std::string& v) { return Value(v); }
};

// ----------------------------------------------------------------- boolean
template <>
struct Codec<bool> {
    static std::string expected() { return "a boolean"; }
    static bool read(TextReader& r, bool& out) {
        const int c = r.peek();
        if (c == 't') {
            // Set from the first letter alone; read_literal then checks the whole word, so "tru"
            // fails with out already changed.
            out = true;
            return r.read_literal("true");
        }
        if (c == 'f') {
            out = false;
            return r.read_literal("false");
        }
        return r.invalid_type("a boolean");
    }
    template <bool Owned>
    static bool read_value(ValueRef<Owned> v, bool& out, Failure& f) {
        if (auto* b = v.if_bool()) {
            out = *b;
            return true;
        }
        f.set(msg::invalid_type(found::of(v), "a boolean"));
        return false;
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
    static Value to_value(bool v) { return Value(v); }
};

// ----------------------------------------------------------------- integers
template <class I>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
        case 1: return s ? "i8" : "u8";
        case 2: return s ? "i16" : "u16";
        case 4: return s ? "i32" : "u32";
        default: return s ? "i64" : "u64";
    }
}

// Plain char is left without a codec, while signed char and unsigned char are accepted as the
// numbers i8 and u8.
template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
    static std::string expected() { return std::string(integer_name<I>()); }

    // Range check shared by both sources; `fail` receives the message.
    template <class Fail>
    static bool from_number(const Number& n, I& out, Fail&& fail) {
        switch (n.kind) {
            case Number::Kind::UInt:
                // Compared in 64 bits before narrowing, since a cast first would wrap. For a u8,
                // 300 <= 255 is false and the message is "invalid value: integer `300`, expected
                // u8".
                if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
                    out = static_cast<I>(n.u);
                    return true;
                }
                return fail(msg::invalid_value(found::integer(n.u), integer_name<I>()));
            case Number::Kind::Int:
                // An unsigned target refuses this kind outright. A signed one compares the lower
                // bound alone, which relies on numbers of the Int kind being negative: for an i8,
                // -128 passes and -129 is refused.
                if constexpr (std::is_signed_v<I>) {
                    if (n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
                        out = static_cast<I>(n.i);
                        return true;
                    }
                }
                return fail(msg::invalid_value(found::integer(n.i), integer_name<I>()));
            case Number::Kind::Float:
                // A fraction or exponent form is a type error even when the number is whole: 1.0
                // is not accepted for an integer.
                return fail(msg::invalid_type(found::floating(n.d), integer_name<I>()));
        }
        return false;
    }

    static bool read(TextReader& r, I& out) {
        // Tested before read_number so that a text or list in this place is reported as a wrong
        // type with the integer's name.
        if (!detail::is_digit_start(r.peek())) return r.invalid_type(integer_name<I>());
        Number n;
        if (!r.read_number(n)) return false;
        // The adapter sends the message through the reader, which returns false, so from_number
        // can return the result of fail directly.
        return from_number(n, out, [&](std::string m) { return r.fail(std::move(m)); });
    }
    template <bool Owned>
    static bool read_value(ValueRef<Owned> v, I& out, Failure& f) {
        // Rebuilds a Number from the value so that from_number applies the same ranges and
        // messages as for text.
        Number n;
        if (auto* u = v.if_uint()) {
            n.kind = Number::Kind::UInt;
            n.u = *u;
        } else if (auto* i = v.if_int()) {
            n.kind = Number::Kind::Int;
            n.i = *i;
        } else if (auto* d = v.if_float()) {
            n.kind = Number::Kind::Float;
            n.d = *d;
        } else {
            f.set(msg::invalid_type(found::of(v), integer_name<I>()));
            return false;
        }
        return from_number(n, out, [&](std::string m) {
            f.set(std::move(m));
            return false;
        });
    }
    static void write(Writer& w, I v) {
        if constexpr (std::is_signed_v<I>) {
            w.int_(v);
        } else {
            w.uint(v);
        }
    }
    static Value to_value(I v) { return Value(v); }
};

// ----------------------------------------------------------------- floating point
template <class F>
    requires std::is_floating_point_v<F>
struct Codec<F> {
    static constexpr std::string_view name() { return sizeof(F) == 4 ? "f32" : "f64"; }
    static std::string expected() { return std::string(name()); }
    static bool read(TextReader& r, F& out) {
        if (!detail::is_digit_start(r.peek())) return r.invalid_type(name());
        Number n;
        if (!r.read_number(n)) return false;
        // Integer texts are welcome here and are converted straight from their 64-bit form. Large
        // ones round: 9007199254740993 becomes 9007199254740992 in a double.
        out = n.kind == Number::Kind::Float  ? static_cast<F>(n.d)
              : n.kind == Number::Kind::UInt ? static_cast<F>(n.u)
                                             : static_cast<F>(n.i);
        return true;
    }
    template <bool Owned>
    static bool read_value(ValueRef<Owned> v, F& out, Failure& f) {
        if (!v.is_number()) {
            f.set(msg::invalid_type(found::of(v), name()));
            return false;
        }
        out = static_cast<F>(v.number());
        return true;
    }
    static void write(Writer& w, F v) {
        // A 32-bit number keeps a path of its own because widening changes its shortest digits:
        // 0.1f as a double reads 0.10000000149011612.
        if constexpr (sizeof(F) == 4) {
            w.float32(v);
        } else {
            w.float64(static_cast<double>(v));
        }
    }
    // Non-finite numbers become null; a 32-bit number keeps its exact value.
    static Value to_value(F v) {
        if (!std::isfinite(v)) return Value();
        return Value(static_cast<double>(v));
    }
};

// ----------------------------------------------------------------- optional
template <class T>
struct Codec<std::optional<T>> {
    static std::string expected() { return Codec<T>::expected(); }
    static bool read(TextReader& r, std::optional<T>& out) {
        // The letter n decides for null, so this codec must look before the inner one does. With
        // nested optionals, null empties the outermost.
        if (r.peek() == 'n') {
            out.reset();
            return r.read_literal("null");
        }
        // Builds a fresh T in place, dropping what the optional held before, so T must be
        // default-constructible. If the inner read fails, the optional stays engaged with a
        // partial value.
        out.emplace();
        return Codec<T>::read(r, *out);
    }
    template <bool Owned>
    static bool read_value(ValueRef<Owned> v, std::optional<T>& out, Failure& f) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        out.emplace();
        return Codec<T>::template read_value<Owned>(v, *out, f);
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) {
            Codec<T>::write(w, *v);
        } else {
            w.null_();
        }
    }
    static Value to_value(const std::optional<T>& v) {
        return v ? Codec<T>::to_value(*v) : Value();
    }
};

// ----------------------------------------------------------------- lists
template <class T>
struct Codec<std::vector<T>> {
    static std::string expected() { return "a sequence"; }
    static bool read(TextReader& r, std::vector<T>& out) {
        if (r.peek() != '[') return r.invalid_type("a sequence");
        r.bump();
        // Paired with leave() below. The early returns skip leave(), since a failed reading is
        // given up as a whole.
        if (!r.enter()) return false;
        // Replaces a default the member may already hold instead of adding to it.
        out.clear();
        bool first = true, has = false;
        for (;;) {
            // Two outcomes are kept apart: a false result is a syntax failure, while has == false
            // means the closing bracket was reached. That bracket is still unread, hence the bump
            // after the loop.
            if (!r.next_element(first, has)) return false;
            if (!has) break;
            // The element is read in its final place. This needs back() to give a real reference,
            // which rules out std::vector<bool>.
            out.emplace_back();
            if (!Codec<T>::read(r, out.back())) return false;
        }
        r.bump();
        r.leave();
        return true;
    }
    template <bool Owned>
    static bool read_value(ValueRef<Owned> v, std::vector<T>& out, Failure& f) {
        auto* a = v.if_array();
        if (!a) {
            f.set(msg::invalid_type(found::of(v), "a sequence"));
            return false;
        }
        out.clear();
        out.reserve(a->size());
        // auto& is const or not according to Owned, so elements of an owned array can have their
        // texts moved out while a borrowed array stays untouched.
        for (auto& e : *a) {
            out.emplace_back();
            if (!Codec<T>::template read_value<Owned>(e, out.back(), f)) return false;
        }
        return true;
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const T& e : v) Codec<T>::write(w, e);
        w.end_array();
    }
    static Value to_value(const std::vector<T>& v) {
        Array a;
        a.reserve(v.size());
        for (const T& e : v) a.push_back(Codec<T>::to_value(e));
        return Value(std::move(a));
    }
};

// ----------------------------------------------------------------- maps (sorted)
template <class T, class Less>
struct Codec<std::map<std::string, T, Less>> {
    using Map = std::map<std::string, T, Less>;
    static std::string expected() { return "a map"; }
    static bool read(TextReader& r, Map& out) {
        if (r.peek() != '{') return r.invalid_type("a map");
        r.bump();
        if (!r.enter()) return false;
        out.clear();
        bool first = true, has = false;
        std::string key;
        for (;;) {
            if (!r.next_key(first, has)) return false;
            if (!has) break;
            if (!r.read_string(key) || !r.read_colon()) return false;
            // Made anew for each entry; a reused one would carry fields left out of this entry
            // over from the previous one.
            T value{};
            if (!Codec<T>::read(r, value)) return false;
            // The key is copied because its buffer is reused in the next round. The later of
            // repeated keys wins: {"a":1,"a":2} leaves a at 2.
            out.insert_or_assign(key, std::move(value));
        }
        r.bump();
        r.leave();
        return true;
    }
    template <bool Owned>
    static bool read_value(ValueRef<Owned> v, Map& out, Failure& f) {
        auto* o = v.if_object();
        if (!o) {
            f.set(msg::invalid_type(found::of(v), "a map"));
            return false;
        }
        out.clear();
        for (auto& m : *o) {
            T value{};
            // Reads into a local first, so an entry joins the map once its value has been read in
            // full.
            if (!Codec<T>::template read_value<Owned>(m.value, value, f)) return false;
            out.emplace(m.key, std::move(value));
        }
        return true;
    }
    static void write(Writer& w, const Map& v) {
        w.begin_object();
        // Keys come out in the order of the map's Less, not in the order they were read.
        for (const auto& [k, e] : v) {
            w.key(k);
            Codec<T>::write(w, e);
        }
        w.end_object();
    }
    static Value to_value(const Map& v) {
        Object o;
        for (const auto& [k, e] : v) o.insert_or_assign(k, Codec<T>::to_value(e));
        return Value(std::move(o));
    }
};

// ----------------------------------------------------------------- any JSON value
template <>
struct Codec<Value> {
    static std::string expected() { return "any valid JSON value"; }
    static bool read(TextReader& r, Value& out) { return r.read_value(out); }
    // Accepts whatever it is given, so the Failure goes unused. Owned reading moves the whole
    // subtree out of the source, borrowed reading copies it.
    template <bool Owned>
    static bool read_value(ValueRef<Owned> v, Value& out, Failure&) {
        if constexpr (Owned) {
            out = std::move(v);
        } else {
            out = v;
        }
        return true;
    }
    static void write(Writer& w, const Value& v) { write_value(w, v); }
    static Value to_value(const Value& v) { return v; }
};

}  // namespace velta::json

#pragma once
// Enumerations travel as their variant's string. An enumeration is declared
// once by specialising Enum<E> with its variants in declaration order:
//
//   template <> struct json::Enum<Security> {
//       static constexpr std::array variants = {
//           json::variant("ssl", Security::Ssl), json::variant("starttls", Security::Starttls),
//           json::variant("none", Security::None)};
//   };
//
// Read forms: the variant's string, or an object whose one member is keyed by
// the variant's string with null as value. Strict reading refuses any other
// string; Lenient<fallback> reads an unknown string as `fallback` instead.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"

namespace velta::json {

template <class E>
struct Variant {
    std::string_view name;
    E value;
};

template <class E>
constexpr Variant<E> variant(std::string_view name, E value) {
    return {name, value};
}

template <class E>
struct Enum {};

template <class E>
concept DeclaredEnum = requires { Enum<E>::variants; };

// The variant's string; empty for a value outside the declaration.
template <DeclaredEnum E>
constexpr std::string_view enum_name(E value) {
    for (const auto& v : Enum<E>::variants) {
        if (v.value == value) return v.name;
    }
    return {};
}

// Exact, case-sensitive lookup.
template <DeclaredEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
    for (const auto& v : Enum<E>::variants) {
        if (v.name == name) return v.value;
    }
    return std::nullopt;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
template <DeclaredEnum E>
std::string enum_alternatives() {
    const auto& vs = Enum<E>::variants;
    std::string out;
    if (vs.size() == 0) return "no variants";
    if (vs.size() == 1) return "`" + std::string(vs[0].name) + "`";
    if (vs.size() == 2) {
        return "`" + std::string(vs[0].name) + "` or `" + std::string(vs[1].name) + "`";
    }
    out = "one of ";
    for (std::size_t i = 0; i < vs.size(); ++i) {
        if (i) out += ", ";
        out += "`";
        out += vs[i].name;
        out += "`";
    }
    return out;
}

template <DeclaredEnum E, bool Lenient = false, E Fallback = E{}>
struct EnumCodec {
    static std::string expected() { return "string or map"; }

    // Looks a name up; `fail` receives the unknown-variant message.
    template <class Fail>
    static bool from_name(std::string_view name, E& out, Fail&& fail) {
        if (auto v = enum_from_name<E>(name)) {
            out = *v;
            return true;
        }
        if constexpr (Lenient) {
            out = Fallback;
            return true;
        } else {
            return fail(msg::unknown_variant(name, enum_alternatives<E>()));
        }
    }

    static bool read(TextReader& r, E& out) {
        const int c = r.peek();
        auto fail = [&](std::string m) { return r.fail(std::move(m)); };
        if (c == '"') {
            std::string_view s;
            if (!r.read_string_view(s)) return false;
            return from_name(s, out, fail);
        }
        if (c == '{') {
            r.bump();
            if (!r.enter()) return false;
            if (r.peek() != '"') return r.invalid_type("variant identifier");
            std::string_view s;
            if (!r.read_string_view(s) || !from_name(s, out, fail) || !r.read_colon()) {
                return false;
            }
            if (r.peek() != 'n') return r.invalid_type("unit");
            if (!r.read_literal("null")) return false;
            const int d = r.peek();
            if (d == '}') {
                r.bump();
                r.leave();
                return true;
            }
            if (d < 0) return r.fail("EOF while parsing an object");
            return r.fail_peek("expected value");
        }
        if (c < 0) return r.fail("EOF while parsing a value");
        return r.fail_peek("expected value");
    }

    template <bool Owned>
    static bool read_value(ValueRef<Owned> v, E& out, Failure& f) {
        auto fail = [&](std::string m) {
            f.set(std::move(m));
            return false;
        };
        if (auto* s = v.if_string()) return from_name(*s, out, fail);
        if (auto* o = v.if_object()) {
            if (o->size() != 1) return fail(msg::invalid_value(found::map(), "map with a single key"));
            const Member& m = *o->begin();
            if (!from_name(m.key, out, fail)) return false;
            if (!m.value.is_null()) return fail(msg::invalid_type(found::of(m.value), "unit"));
            return true;
        }
        return fail(msg::invalid_type(found::of(v), "string or map"));
    }

    static void write(Writer& w, E v) {
        const std::string_view name = enum_name(v);
        if (name.empty()) {
            w.null_();
        } else {
            w.string(name);
        }
    }
    static Value to_value(E v) {
        const std::string_view name = enum_name(v);
        return name.empty() ? Value() : Value(name);
    }
};

template <DeclaredEnum E>
struct Codec<E> : EnumCodec<E> {};

// Field codec that reads an unknown variant string as `Fallback`.
template <auto Fallback>
using Lenient = EnumCodec<decltype(Fallback), true, Fallback>;

}  // namespace velta::json

/*
 * Walks a record's declared fields at compile time to read, check and write it. For an object,
 * each key is offered to the fields in declaration order; the one that takes it reads its value
 * and sets its flag in a State, and settle() afterwards looks for required fields whose flag is
 * still unset. Arrays need no State, since the position picks the field. Flattened records take
 * part by recursion, with their own State nested in the outer one. Fields that were not met keep
 * what the output object already held, so callers pass a default-constructed one.
 */
#pragma once
// Declarative records. A record is declared once, by specialising Record<T>
// with its name and its fields in declaration order; reading (from text or
// from a value, in object or array form) and writing follow from that.
//
//   template <> struct json::Record<Condition> {
//       static constexpr std::string_view name = "Condition";
//       static constexpr auto fields = std::tuple{
//           json::required("field", &Condition::field),
//           json::defaulted("value", &Condition::value),
//       };
//   };
//
// Presence of a field:
//   required   absent: "missing field"; in an array its position must be there
//   optional   (std::optional member) absent or null: none; its array
//              position must still be there
//   defaulted  absent, or cut off the end of an array: the value that a
//              default-constructed T holds (so defaults live in the struct);
//              null only when the member is a std::optional
// Writing: every field in declaration order, absent values as null, except
// fields marked .omit_if_absent(), which are left out when none, empty, zero
// or false. flatten(&T::inner) writes and reads the inner record's keys in
// place (object form only).
// A codec other than the member type's own can be named first:
//   json::required<json::Lenient<Security::Ssl>>("imapSecurity", &Account::imap_security)

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec.h"

namespace velta::json {

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

template <class T, class M, class C>
struct Field {
    using record_type = T;
    using member_type = M;
    using codec = C;

    std::string_view key;
    // A pointer to member, so one constant declaration serves every object of T.
    M T::*member;
    Presence presence;
    bool omit_absent = false;

    // Returns a changed copy, which lets it be chained inside the constexpr field tuple.
    constexpr Field omit_if_absent() const {
        Field f = *this;
        f.omit_absent = true;
        return f;
    }
};

template <class T, class Inner>
struct Flatten {
    Inner T::*member;
};

namespace detail {
// void stands for "no codec named" and selects the member type's own.
template <class C, class M>
using codec_or = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
}

// C comes first so that a caller can name the codec alone while T and M are still deduced from the
// member pointer.
template <class C = void, class T, class M>
constexpr Field<T, M, detail::codec_or<C, M>> required(std::string_view key, M T::*member) {
    return {key, member, Presence::Required};
}

template <class C = void, class T, class M>
constexpr Field<T, M, detail::codec_or<C, M>> optional(std::string_view key, M T::*member) {
    static_assert(detail::is_optional<M>::value, "an optional field needs a std::optional member");
    return {key, member, Presence::Optional};
}

template <class C = void, class T, class M>
constexpr Field<T, M, detail::codec_or<C, M>> defaulted(std::string_view key, M T::*member) {
    return {key, member, Presence::Defaulted};
}

template <class T, class Inner>
constexpr Flatten<T, Inner> flatten(Inner T::*member) {
    return {member};
}

template <class T>
struct Record {};

template <class T>
concept DeclaredRecord = requires {
    Record<T>::name;
    Record<T>::fields;
};

// Declared ahead because field_state below refers to the State of an inner record's codec.
template <DeclaredRecord T>
struct RecordCodec;

namespace detail {

template <class F>
struct is_flatten : std::false_type {};
template <class T, class Inner>
struct is_flatten<Flatten<T, Inner>> : std::true_type {};

// One flag per plain field and a nested tuple per flattened record. Fields a, flatten(inner with
// two fields), b give tuple<bool, tuple<bool, bool>, bool>.
template <class F>
struct field_state {
    using type = bool;
};
template <class T, class Inner>
struct field_state<Flatten<T, Inner>> {
    using type = typename RecordCodec<Inner>::State;
};

template <class Tuple>
struct state_of;
template <class... Fs>
struct state_of<std::tuple<Fs...>> {
    using type = std::tuple<typename field_state<Fs>::type...>;
};

template <class Tuple>
struct any_flatten;
template <class... Fs>
struct any_flatten<std::tuple<Fs...>> : std::bool_constant<(is_flatten<Fs>::value || ...)> {};

// Calls f(index) for 0..N-1 until it returns false; gives whether all passed.
template <std::size_t N, class F>
constexpr bool each_index(F&& f) {
    return [&]<std::size_t... Is>(std::index_sequence<Is...>) {
        // The index travels as a type, so the callback can use decltype(i)::value as a constant
        // and handle a different field type at each step. The fold stops at the first false, and
        // with no fields the result is true.
        return (f(std::integral_constant<std::size_t, Is>{}) && ...);
    }(std::make_index_sequence<N>{});
}

// None means no field knows the key and nothing has been read for it; Done means its value has
// been read; Failed means a message is already recorded.
enum class Match : std::uint8_t { None, Done, Failed };

}  // namespace detail

template <DeclaredRecord T>
struct RecordCodec {
    using Decl = Record<T>;
    using Fields = std::remove_cvref_t<decltype(Decl::fields)>;
    // A flattened record counts as one entry here, whatever number of keys it adds.
    static constexpr std::size_t N = std::tuple_size_v<Fields>;
    // Switches the array form off: positions are counted over this record's own entries, and a
    // flattened one has no single position.
    static constexpr bool kHasFlatten = detail::any_flatten<Fields>::value;
    using State = typename detail::state_of<Fields>::type;

    template <std::size_t I>
    static constexpr const auto& field() {
        return std::get<I>(Decl::fields);
    }

    static std::string expected() { return "struct " + std::string(Decl::name); }
    static std::string array_expected() { return msg::struct_with(Decl::name, N); }

    // ------------------------------------------------------------ from text
    static bool read(TextReader& r, T& out) {
        const int c = r.peek();
        if (c == '{') {
            r.bump();
            if (!r.enter()) return false;
            State st{};
            bool first = true, has = false;
            for (;;) {
                if (!r.next_key(first, has)) return false;
                if (!has) break;
                std::string_view key;
                if (!r.read_string_view(key)) return false;
                // match_text compares the key, and reports a duplicate, before it reads on, so the
                // view is no longer needed once the value is being read.
                const detail::Match m = match_text(key, r, out, st);
                if (m == detail::Match::Failed) return false;
                // A key nobody took still has its colon and value ahead of it. Both are consumed
                // here, so unknown keys are ignored, yet malformed text after them still fails.
                if (m == detail::Match::None && (!r.read_colon() || !r.skip_value())) return false;
            }
            r.bump();
            r.leave();
            // Missing fields can be told only after the closing brace, as keys may come in any
            // order.
            return settle(st, [&](std::string m) { return r.fail(std::move(m)); });
        }
        if constexpr (!kHasFlatten) {
            if (c == '[') {
                r.bump();
                if (!r.enter()) return false;
                // The fields take at most N elements; end_record_array then deals with the end of
                // the array.
                if (!read_array_text(r, out) || !r.end_record_array()) return false;
                r.leave();
                return true;
            }
        }
        // An array given to a record with a flattened part lands here too and is reported as a
        // wrong type.
        return r.invalid_type(expected());
    }

    // Offers a key to the fields; reads its value when one takes it.
    static detail::Match match_text(std::string_view key, TextReader& r, T& out, State& st) {
        detail::Match result = detail::Match::None;
        detail::each_index<N>([&](auto i) {
            constexpr std::size_t I = decltype(i)::value;
            const auto& f = field<I>();
            using F = std::remove_cvref_t<decltype(f)>;
            if constexpr (detail::is_flatten<F>::value) {
                using Inner = std::remove_cvref_t<decltype(out.*(f.member))>;
                // The inner record gets the same key with its own flags. If it answers None, the
                // search goes on with the next outer field.
                result = RecordCodec<Inner>::match_text(key, r, out.*(f.member), std::get<I>(st));
            } else {
                // Returning true means "try the next field"; the walk ends once result is
                // something other than None.
                if (key != f.key) return true;
                // Text refuses a repeated field, unlike the map codec, which keeps the later one.
                // The flag is set before the value is read, and null counts as met.
                if (std::get<I>(st)) {
                    r.fail(msg::duplicate_field(key));
                    result = detail::Match::Failed;
                    return false;
                }
                std::get<I>(st) = true;
                result = r.read_colon() && F::codec::read(r, out.*(f.member))
                             ? detail::Match::Done
                             : detail::Match::Failed;
            }
            return result == detail::Match::None;
        });
        return result;
    }

    static bool read_array_text(TextReader& r, T& out) {
        // Once the closing bracket is seen, ended stays true and no more elements are asked for;
        // the remaining fields are judged by their presence alone.
        bool first = true, ended = false;
        return detail::each_index<N>([&](auto i) {
            constexpr std::size_t I = decltype(i)::value;
            const auto& f = field<I>();
            using F = std::remove_cvref_t<decltype(f)>;
            if (!ended) {
                bool has = false;
                if (!r.next_element(first, has)) return false;
                ended = !has;
            }
            if (ended) {
                // For three fields with the last one defaulted, [1,2] leaves the third at its
                // default. If the second is required, [1] stops at I = 1 with "invalid length 1,
                // expected struct Name with 3 elements".
                if (f.presence == Presence::Defaulted) return true;
                return r.fail_peek(msg::invalid_length(I, array_expected()));
            }
            return F::codec::read(r, out.*(f.member));
        });
    }

    // ------------------------------------------------------------ from a value
    template <bool Owned>
    static bool read_value(ValueRef<Owned> v, T& out, Failure& fl) {
        auto fail = [&](std::string m) {
            fl.set(std::move(m));
            return false;
        };
        if (auto* o = v.if_object()) {
            State st{};
            for (auto& m : *o) {
                // Only Failed stops the loop; None is passed over, so unknown members are ignored
                // here as well.
                if (match_value<Owned>(m.key, m.value, out, st, fl) == detail::Match::Failed) {
                    return false;
                }
            }
            return settle(st, fail);
        }
        if constexpr (!kHasFlatten) {
            if (auto* a = v.if_array()) return read_array_value<Owned>(*a, out, fl);
        }
        return fail(msg::invalid_type(found::of(v), expected()));
    }

    template <bool Owned>
    static bool read_array_value(std::conditional_t<Owned, Array&, const Array&> arr, T& out,
                                 Failure& fl) {
        auto fail = [&](std::string m) {
            fl.set(std::move(m));
            return false;
        };
        {
            auto* a = &arr;
            const std::size_t n = a->size();
            const bool ok = detail::each_index<N>([&](auto i) {
                constexpr std::size_t I = decltype(i)::value;
                const auto& f = field<I>();
                using F = std::remove_cvref_t<decltype(f)>;
                // Optional fields fail here just as required ones do: in array form they may be
                // null but not cut off.
                if (I >= n) {
                    if (f.presence == Presence::Defaulted) return true;
                    return fail(msg::invalid_length(I, array_expected()));
                }
                return F::codec::template read_value<Owned>((*a)[I], out.*(f.member), fl);
            });
            if (!ok) return false;
            // Checked after the elements, so a bad element is reported ahead of a wrong length.
            // Four elements for three fields give "invalid length 4, expected fewer elements in
            // array".
            if (n > N) return fail(msg::invalid_length(n, "fewer elements in array"));
            return true;
        }
    }

    template <bool Owned>
    static detail::Match match_value(std::string_view key, ValueRef<Owned> v, T& out, State& st,
                                     Failure& fl) {
        detail::Match result = detail::Match::None;
        detail::each_index<N>([&](auto i) {
            constexpr std::size_t I = decltype(i)::value;
            const auto& f = field<I>();
            using F = std::remove_cvref_t<decltype(f)>;
            if constexpr (detail::is_flatten<F>::value) {
                using Inner = std::remove_cvref_t<decltype(out.*(f.member))>;
                result = RecordCodec<Inner>::template match_value<Owned>(
                    key, v, out.*(f.member), std::get<I>(st), fl);
            } else {
                if (key != f.key) return true;
                // Has no duplicate test, since an object parsed from text has already kept just
                // the later of repeated keys.
                std::get<I>(st) = true;
                result = F::codec::template read_value<Owned>(v, out.*(f.member), fl)
                             ? detail::Match::Done
                             : detail::Match::Failed;
            }
            return result == detail::Match::None;
        });
        return result;
    }

    // After the members: the first required field not met, in declaration order.
    template <class Fail>
    static bool settle(const State& st, Fail&& fail) {
        return detail::each_index<N>([&](auto i) {
            constexpr std::size_t I = decltype(i)::value;
            const auto& f = field<I>();
            using F = std::remove_cvref_t<decltype(f)>;
            // Recursing at the flattened record's own place keeps the declaration order across
            // both levels. Its required fields stay required even if none of its keys appeared.
            if constexpr (detail::is_flatten<F>::value) {
                using Inner = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
                return RecordCodec<Inner>::settle(std::get<I>(st), fail);
            } else {
                // An optional or defaulted field that was not met passes, and its member keeps the
                // value the object was built with.
                if (std::get<I>(st) || f.presence != Presence::Required) return true;
                return fail(msg::missing_field(f.key));
            }
        });
    }

    // ------------------------------------------------------------ writing
    static void write(Writer& w, const T& v) {
        w.begin_object();
        write_fields(w, v);
        w.end_object();
    }

    // Kept apart from write() because it opens and closes nothing, so flattened records and
    // outside callers can add keys to an object that is already open.
    static void write_fields(Writer& w, const T& v) {
        detail::each_index<N>([&](auto i) {
            constexpr std::size_t I = decltype(i)::value;
            const auto& f = field<I>();
            using F = std::remove_cvref_t<decltype(f)>;
            if constexpr (detail::is_flatten<F>::value) {
                using Inner = std::remove_cvref_t<decltype(v.*(f.member))>;
                RecordCodec<Inner>::write_fields(w, v.*(f.member));
            } else {
                // The choice looks at the member, not the codec: a count of 0 marked
                // omit_if_absent() gives no key at all, an unmarked one is written as 0.
                if (f.omit_absent && is_absent(v.*(f.member))) return true;
                w.key(f.key);
                F::codec::write(w, v.*(f.member));
            }
            return true;
        });
    }

    static Value to_value(const T& v) {
        Object o;
        fill_object(o, v);
        return Value(std::move(o));
    }

    // Fills an object supplied by the caller, so the keys of a flattened record land beside the
    // outer ones instead of in a nested object.
    static void fill_object(Object& o, const T& v) {
        detail::each_index<N>([&](auto i) {
            constexpr std::size_t I = decltype(i)::value;
            const auto& f = field<I>();
            using F = std::remove_cvref_t<decltype(f)>;
            if constexpr (detail::is_flatten<F>::value) {
                using Inner = std::remove_cvref_t<decltype(v.*(f.member))>;
                RecordCodec<Inner>::fill_object(o, v.*(f.member));
            } else {
                if (f.omit_absent && is_absent(v.*(f.member))) return true;
                o.insert_or_assign(std::string(f.key), F::codec::to_value(v.*(f.member)));
            }
            return true;
        });
    }
};

// Makes a declared record usable wherever a codec is looked up, so records nest in lists, maps,
// optionals and other records.
template <DeclaredRecord T>
struct Codec<T> : RecordCodec<T> {};

}  // namespace velta::json

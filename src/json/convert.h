#pragma once
// Reading and writing any declared type: records, enumerations, lists,
// optionals, texts, numbers and generic values.
//
//   json::from_text<Account>(text)          straight from text, position in errors
//   json::from_value<Account>(value)        borrowed: the value stays as it is
//   json::from_value<Account>(std::move(v)) owned: texts move out of the value
//   json::to_text(account)                  compact, keys in declaration order
//   json::to_pretty_text(account)           two-space indentation
//   json::to_value(account)                 generic value (keys sorted)
//   json::append_text(out, account)         compact, onto an output buffer
//   json::write_fields(writer, summary)     a record's keys inside an open object
//
// Reading gives the whole value or an AppError of the parse kind whose inner
// text is the reader's message.

#include <string>
#include <string_view>
#include <type_traits>

#include "core/result.h"
#include "json/codec.h"
#include "json/enumeration.h"
#include "json/record.h"

namespace velta::json {

template <class T>
Result<T> from_text(std::string_view text) {
    TextReader r(text);
    T out{};
    if (!Codec<T>::read(r, out) || !r.finish()) return r.failure().error(text);
    return out;
}

template <class T>
Result<T> from_value(const Value& v) {
    Failure f;
    T out{};
    if (!Codec<T>::template read_value<false>(v, out, f)) return f.error();
    return out;
}

template <class T, class V>
    requires(std::is_same_v<V, Value> && !std::is_lvalue_reference_v<V>)
Result<T> from_value(V&& v) {
    Failure f;
    T out{};
    Value owned = std::move(v);
    if (!Codec<T>::template read_value<true>(owned, out, f)) return f.error();
    return out;
}

template <class T>
void write(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}

// Appends the compact text to an output buffer.
template <class T>
void append_text(std::string& out, const T& v) {
    Writer w(out);
    Codec<T>::write(w, v);
}

// Writes a record's keys into an object the caller has opened (and closes,
// after adding keys of its own).
template <DeclaredRecord T>
void write_fields(Writer& w, const T& v) {
    RecordCodec<T>::write_fields(w, v);
}

template <class T>
    requires(!std::is_same_v<T, Value>)
std::string to_text(const T& v) {
    std::string out;
    Writer w(out);
    Codec<T>::write(w, v);
    return out;
}

template <class T>
    requires(!std::is_same_v<T, Value>)
std::string to_pretty_text(const T& v) {
    std::string out;
    Writer w(out, true);
    Codec<T>::write(w, v);
    return out;
}

template <class T>
Value to_value(const T& v) {
    return Codec<T>::to_value(v);
}

}  // namespace velta::json

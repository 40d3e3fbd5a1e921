#pragma once
// A generic JSON value. Objects hold their members sorted by key (byte order)
// and each key once, so a value always writes its keys in ascending order.
// Integers keep their kind: non-negative ones are unsigned, negative ones
// signed, and floating-point numbers stay apart from both.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velta::json {

class Value;
struct Member;

using Array = std::vector<Value>;

// Sorted map of members with unique keys, stored contiguously.
class Object {
public:
    using iterator = std::vector<Member>::iterator;
    using const_iterator = std::vector<Member>::const_iterator;

    // Members are complete only below: the bodies that touch the vector
    // come after Member (clang instantiates the vector's constexpr members
    // where they are written).
    Object();
    Object(std::initializer_list<Member> members);
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    ~Object();

    std::size_t size() const;
    bool empty() const;
    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    // The member's value, or null when the key is absent.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Sets the key's value (replacing an earlier one) and returns it.
    Value& insert_or_assign(std::string key, Value value);
    // The key's value, inserted as null when absent.
    Value& operator[](std::string_view key);
    bool erase(std::string_view key);
    void clear();
    void reserve(std::size_t n);

    // Builds from members in any order; of repeated keys the later one wins.
    static Object from_unsorted(std::vector<Member> members);

    bool operator==(const Object& other) const;

private:
    const_iterator lower_bound(std::string_view key) const;
    std::vector<Member> items_;
};

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

class Value {
public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                            !std::is_same_v<I, char>,
                                        int> = 0>
    Value(I i) {
        if constexpr (std::is_signed_v<I>) {
            if (i < 0) {
                v_ = static_cast<std::int64_t>(i);
                return;
            }
        }
        v_ = static_cast<std::uint64_t>(i);
    }
    Value(double d) : v_(d) {}
    Value(float f) : v_(static_cast<double>(f)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }
    bool is_number() const { return is_integer() || kind() == Kind::Float; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    // Typed access; the pointer forms give null for another kind.
    const bool* if_bool() const { return std::get_if<bool>(&v_); }
    const std::string* if_string() const { return std::get_if<std::string>(&v_); }
    std::string* if_string() { return std::get_if<std::string>(&v_); }
    const Array* if_array() const { return std::get_if<Array>(&v_); }
    Array* if_array() { return std::get_if<Array>(&v_); }
    const Object* if_object() const { return std::get_if<Object>(&v_); }
    Object* if_object() { return std::get_if<Object>(&v_); }
    // Negative integers (Kind::Int).
    const std::int64_t* if_int() const { return std::get_if<std::int64_t>(&v_); }
    // Non-negative integers (Kind::UInt).
    const std::uint64_t* if_uint() const { return std::get_if<std::uint64_t>(&v_); }
    const double* if_float() const { return std::get_if<double>(&v_); }

    // Unchecked access: the caller knows the kind.
    bool as_bool() const { return std::get<bool>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // Any number as a double (integers converted).
    double number() const;

    // Member lookup on an object; null for other kinds or an absent key.
    const Value* find(std::string_view key) const;

    bool operator==(const Value& other) const { return v_ == other.v_; }

private:
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array,
                 Object>
        v_;
};

struct Member {
    std::string key;
    Value value;

    bool operator==(const Member& other) const = default;
};

inline Object::Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
inline std::size_t Object::size() const { return items_.size(); }
inline bool Object::empty() const { return items_.empty(); }
inline Object::iterator Object::begin() { return items_.begin(); }
inline Object::iterator Object::end() { return items_.end(); }
inline Object::const_iterator Object::begin() const { return items_.begin(); }
inline Object::const_iterator Object::end() const { return items_.end(); }
inline void Object::clear() { items_.clear(); }
inline void Object::reserve(std::size_t n) { items_.reserve(n); }

}  // namespace velta::json

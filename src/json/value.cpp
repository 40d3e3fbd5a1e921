/*
 * Stores an object's members in one vector sorted by key, so a lookup is a binary search. Lookup,
 * erase and out-of-order insertion share lower_bound, whose answers hold only while the keys are
 * sorted and unique. Bulk input, including the initializer list, goes through from_unsorted, which
 * sets up that state before the vector is adopted.
 */
#include "json/value.h"

#include <algorithm>

namespace velta::json {

namespace {
// Compares views, so a search builds no std::string for the key.
bool key_less(const Member& m, std::string_view key) { return std::string_view(m.key) < key; }
}  // namespace

Object::Object(std::initializer_list<Member> members)
    : Object(from_unsorted(std::vector<Member>(members))) {}

Object::const_iterator Object::lower_bound(std::string_view key) const {
    return std::lower_bound(items_.begin(), items_.end(), key, key_less);
}

const Value* Object::find(std::string_view key) const {
    auto it = lower_bound(key);
    if (it == items_.end() || it->key != key) return nullptr;
    return &it->value;
}

Value* Object::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Object*>(this)->find(key));
}

// With keys a and c, "d" is appended, "c" is overwritten and "b" goes in at index 1. The returned
// reference lasts only until a later insertion or erase moves the elements.
Value& Object::insert_or_assign(std::string key, Value value) {
    // Appending in order is the common case when values are built from sorted sources.
    if (items_.empty() || std::string_view(items_.back().key) < std::string_view(key)) {
        items_.push_back(Member{std::move(key), std::move(value)});
        return items_.back().value;
    }
    // The offset turns the const_iterator into a mutable one. The key is still intact here,
    // because the branch above moves from it only when it returns.
    auto pos = items_.begin() + (lower_bound(key) - items_.cbegin());
    if (pos != items_.end() && pos->key == key) {
        pos->value = std::move(value);
        return pos->value;
    }
    return items_.insert(pos, Member{std::move(key), std::move(value)})->value;
}

Value& Object::operator[](std::string_view key) {
    if (Value* v = find(key)) return *v;
    return insert_or_assign(std::string(key), Value());
}

bool Object::erase(std::string_view key) {
    auto it = lower_bound(key);
    if (it == items_.end() || it->key != key) return false;
    items_.erase(items_.begin() + (it - items_.cbegin()));
    return true;
}

// Given b=1, a=2, b=3, the stable sort yields a=2, b=1, b=3 and the compaction leaves a=2, b=3.
Object Object::from_unsorted(std::vector<Member> members) {
    Object o;
    if (members.size() > 1) {
        bool sorted_unique = true;
        for (std::size_t i = 1; i < members.size(); ++i) {
            // Strictly less, so equal neighbours also send the input through the sort and the
            // removal of duplicates.
            if (!(members[i - 1].key < members[i].key)) {
                sorted_unique = false;
                break;
            }
        }
        if (!sorted_unique) {
            auto less = [](const Member& a, const Member& b) { return a.key < b.key; };
            if (members.size() <= 24) {
                // Stable insertion sort: no buffer for the small objects of most documents.
                for (std::size_t i = 1; i < members.size(); ++i) {
                    // Equal keys are not shifted past each other; their input order decides which
                    // one wins below.
                    if (!less(members[i], members[i - 1])) continue;
                    Member m = std::move(members[i]);
                    std::size_t j = i;
                    for (; j > 0 && less(m, members[j - 1]); --j) members[j] = std::move(members[j - 1]);
                    members[j] = std::move(m);
                }
            } else {
                std::stable_sort(members.begin(), members.end(), less);
            }
            // Keep the last of each run of equal keys: the later member wins.
            std::size_t out = 0;
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
                if (out != i) members[out] = std::move(members[i]);
                ++out;
            }
            members.resize(out);
        }
    }
    o.items_ = std::move(members);
    return o;
}

// Insertion order plays no part, since both sides are sorted.
bool Object::operator==(const Object& other) const { return items_ == other.items_; }

double Value::number() const {
    switch (kind()) {
        // Beyond 2^53 the double may round: 9007199254740993 becomes 9007199254740992.
        case Kind::Int: return static_cast<double>(std::get<std::int64_t>(v_));
        case Kind::UInt: return static_cast<double>(std::get<std::uint64_t>(v_));
        case Kind::Float: return std::get<double>(v_);
        default: return 0.0;
    }
}

const Value* Value::find(std::string_view key) const {
    const Object* o = if_object();
    return o ? o->find(key) : nullptr;
}

}  // namespace velta::json

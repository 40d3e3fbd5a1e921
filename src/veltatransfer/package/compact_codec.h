#pragma once
// The compact binary encoding of version-3 headers and payloads: LEB128
// numbers, length-prefixed byte strings and texts, one-byte booleans and
// option tags, no names and no padding. Writers use the shortest form;
// readers accept longer ones within the width of the type.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velta::transfer {

class CompactWriter {
public:
    explicit CompactWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void number(std::uint64_t v);
    void bytes(std::span<const std::uint8_t> b);
    void text(std::string_view t);
    void fixed(std::span<const std::uint8_t> b);
    void boolean(bool v) { out_.push_back(v ? 1 : 0); }
    void tag(bool present) { out_.push_back(present ? 1 : 0); }
    // Ascending key order (the map's own).
    void text_map(const std::map<std::string, std::string>& m);

private:
    std::vector<std::uint8_t>& out_;
};

// Stops at the first fault; `fault()` is then the decoder's description.
class CompactReader {
public:
    explicit CompactReader(std::span<const std::uint8_t> in) : in_(in) {}
    bool number64(std::uint64_t& v);
    bool number32(std::uint32_t& v);
    bool bytes(std::vector<std::uint8_t>& out);
    // A view into the input, for large byte strings that are moved out later.
    bool bytes_view(std::span<const std::uint8_t>& out);
    bool text(std::string& out);
    bool fixed(std::span<std::uint8_t> out);
    bool boolean(bool& v);
    bool tag(bool& present);
    bool text_map(std::map<std::string, std::string>& m);

    const std::string& fault() const { return fault_; }
    std::size_t position() const { return pos_; }

private:
    bool fail(std::string_view why);
    bool length(std::size_t& n);

    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    std::string fault_;
};

inline constexpr std::string_view kCodecEndOfBuffer = "Hit the end of buffer, expected more data";
inline constexpr std::string_view kCodecBadVarint = "Found a varint that didn't terminate. Is the usize too big for this platform?";
inline constexpr std::string_view kCodecBadBool = "Found a bool that wasn't 0 or 1";
inline constexpr std::string_view kCodecBadUtf8 = "Tried to parse invalid utf-8";
inline constexpr std::string_view kCodecBadOption = "Found an Option discriminant that wasn't 0 or 1";

}  // namespace velta::transfer

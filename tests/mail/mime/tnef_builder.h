/*
 * Both builders append little-endian records to a private string and return themselves, so calls
 * chain and their order is the order in the stream. A MapiBuilder stream goes into a container as
 * the data of one TnefBuilder attribute, taken from bytes(). Ids, types and levels are written as
 * given and not checked, so a test can also compose odd input.
 */
#pragma once
// A small writer of TNEF containers and MAPI property streams for tests.

#include <cstdint>
#include <string>
#include <string_view>

namespace velta::mail::testing {

inline std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string le32(std::uint32_t v) { return le16(static_cast<std::uint16_t>(v & 0xFFFF)) + le16(static_cast<std::uint16_t>(v >> 16)); }

// Fills up to the next multiple of four with zeros: 3 bytes become 4, while 4 or none stay as they
// are.
inline std::string padded(std::string_view s) {
    std::string out(s);
    while (out.size() % 4) out.push_back('\0');
    return out;
}

class TnefBuilder {
public:
    TnefBuilder() : bytes_(le32(0x223E9F78) + le16(0x0001)) {
        attr(1, 0x00089006, le32(0x00010000));  // attTnefVersion
    }
    TnefBuilder& attr(std::uint8_t level, std::uint32_t id, std::string_view data) {
        std::uint16_t sum = 0;
        for (unsigned char c : data) sum = static_cast<std::uint16_t>(sum + c);
        bytes_ += static_cast<char>(level) + le32(id) + le32(static_cast<std::uint32_t>(data.size())) + std::string(data) + le16(sum);
        return *this;
    }
    // One attached file in the classic layout: RendData, title, data.
    TnefBuilder& file(std::string_view title, std::string_view data) {
        attr(2, 0x00069002, std::string(14, '\0'));
        attr(2, 0x00018010, std::string(title) + '\0');
        attr(2, 0x0006800F, data);
        return *this;
    }
    std::string bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class MapiBuilder {
public:
    // A value of type 0x001F must already be UTF-16LE bytes, as utf16le() gives; its terminator is
    // two bytes long, not one.
    MapiBuilder& text(std::uint16_t id, std::string_view value, std::uint16_t type = 0x001E) {
        return var(id, type, std::string(value) + (type == 0x001F ? std::string("\0\0", 2) : std::string("\0", 1)));
    }
    MapiBuilder& var(std::uint16_t id, std::uint16_t type, std::string_view value) {
        // The length field holds the size before padding: "bin" is announced as 3 and takes 4
        // bytes.
        body_ += le16(type) + le16(id) + le32(1) + le32(static_cast<std::uint32_t>(value.size())) + padded(value);
        ++count_;
        return *this;
    }
    MapiBuilder& u32(std::uint16_t id, std::uint32_t value) {
        body_ += le16(0x0003) + le16(id) + le32(value);
        ++count_;
        return *this;
    }
    MapiBuilder& raw(std::string_view bytes, std::uint32_t counts_as = 1) {
        body_ += bytes;
        count_ += counts_as;
        return *this;
    }
    std::string bytes() const { return le32(count_) + body_; }

private:
    std::string body_;
    std::uint32_t count_ = 0;
};

inline std::string utf16le(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) out += le16(static_cast<std::uint16_t>(c));
    return out;
}

}  // namespace velta::mail::testing

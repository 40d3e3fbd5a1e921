#pragma once
// TNEF containers ("winmail.dat", [MS-OXTNEF]): the files they hold and
// their text and HTML bodies, compressed RTF included.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velta::mail {

struct TnefAttachment {
    std::string name;
    std::vector<std::uint8_t> data;
    std::optional<std::string> mime;
    std::optional<std::string> content_id;

    bool operator==(const TnefAttachment&) const = default;
};

struct TnefContents {
    std::vector<TnefAttachment> attachments;  // at most 500
    std::optional<std::string> text;
    std::optional<std::string> html;
};

struct MapiProperty {
    std::string_view value;  // first value's bytes, a slice of the stream
    std::uint16_t id = 0;
    std::uint16_t type = 0;  // multi-valued flag cleared
};

// None when the bytes are not TNEF. Embedded messages are opened to level 3.
std::optional<TnefContents> tnef_decode(std::string_view bytes, unsigned level);
std::vector<MapiProperty> mapi_properties(std::string_view stream);
std::optional<std::string> mapi_property_text(const MapiProperty& property, std::uint32_t codepage);
std::string tnef_file_name(std::string_view text);

}  // namespace velta::mail

#pragma once
// Records of conversations: where the copies of a message lie. A Copy is
// also the paging cursor that the front end sends back.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace velta {

// One copy of a message in a folder.
struct Copy {
    std::string folder;
    std::uint32_t uid = 0;
    std::vector<std::string> labels;

    bool operator==(const Copy&) const = default;
};

template <>
struct json::Record<Copy> {
    static constexpr std::string_view name = "Copy";
    static constexpr auto fields = std::tuple{
        json::required("folder", &Copy::folder),
        json::required("uid", &Copy::uid),
        json::defaulted("labels", &Copy::labels).omit_if_absent(),
    };
};

}  // namespace velta

#pragma once
// One reaction of one sender on one message, as stored and as shown.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace velta::mail {

struct ReactionEntry {
    std::string target;  // key form of the Message-ID reacted to
    std::vector<std::string> emoji;
    std::string from_addr;
    std::optional<std::string> from_name;
    std::int64_t at = 0;

    bool operator==(const ReactionEntry&) const = default;
};

}  // namespace velta::mail

template <>
struct velta::json::Record<velta::mail::ReactionEntry> {
    using E = velta::mail::ReactionEntry;
    static constexpr std::string_view name = "ReactionEntry";
    static constexpr auto fields = std::tuple{
        json::required("target", &E::target),
        json::required("emoji", &E::emoji),
        json::required("fromAddr", &E::from_addr),
        json::optional("fromName", &E::from_name),
        json::required("at", &E::at),
    };
};

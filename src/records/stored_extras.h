#pragma once
// Reactions and answers to invitations as the mail extras store and list them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "records/message.h"  // MailReaction, and AttendeeReply through the invitation records

namespace velta {

// One reaction shown on a mail.
struct ReactionEntry {
    std::string target;  // key form
    std::vector<std::string> emoji;
    std::string from_addr;
    std::optional<std::string> from_name;
    std::int64_t at = 0;

    bool operator==(const ReactionEntry&) const = default;
};

template <>
struct json::Record<ReactionEntry> {
    static constexpr std::string_view name = "ReactionEntry";
    static constexpr auto fields = std::tuple{
        json::required("target", &ReactionEntry::target),
        json::required("emoji", &ReactionEntry::emoji),
        json::required("fromAddr", &ReactionEntry::from_addr),
        json::optional("fromName", &ReactionEntry::from_name),
        json::required("at", &ReactionEntry::at),
    };
};

}  // namespace velta

#pragma once
// Reactions and answers to invitations as the mail extras store and list them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace velta {

// The reaction a mail carries (RFC 9078).
struct MailReaction {
    std::vector<std::string> emoji;
    std::optional<std::string> target;  // the Message-ID reacted to

    bool operator==(const MailReaction&) const = default;
};

// One reaction shown on a mail.
struct ReactionEntry {
    std::string target;  // key form
    std::vector<std::string> emoji;
    std::string from_addr;
    std::optional<std::string> from_name;
    std::int64_t at = 0;

    bool operator==(const ReactionEntry&) const = default;
};

// One attendee's answer to an invitation.
struct AttendeeReply {
    std::string email;
    std::optional<std::string> name;
    std::string partstat;
    std::int64_t at = 0;

    bool operator==(const AttendeeReply&) const = default;
};

template <>
struct json::Record<MailReaction> {
    static constexpr std::string_view name = "MailReaction";
    static constexpr auto fields = std::tuple{
        json::required("emoji", &MailReaction::emoji),
        json::optional("target", &MailReaction::target),
    };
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

template <>
struct json::Record<AttendeeReply> {
    static constexpr std::string_view name = "AttendeeReply";
    static constexpr auto fields = std::tuple{
        json::required("email", &AttendeeReply::email),
        json::optional("name", &AttendeeReply::name),
        json::required("partstat", &AttendeeReply::partstat),
        json::required("at", &AttendeeReply::at),
    };
};

}  // namespace velta

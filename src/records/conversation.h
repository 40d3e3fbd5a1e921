#pragma once
// Records of conversations: a conversation's head (its people and latest
// message), its messages and where their copies lie. A Copy is also the
// paging cursor that the front end sends back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "records/message.h"

namespace velta {

// One copy of a message in a folder.
struct Copy {
    std::string folder;
    std::uint32_t uid = 0;
    std::vector<std::string> labels;

    bool operator==(const Copy&) const = default;
};

// One message of a conversation: the summary's keys, then its copies.
struct ThreadMessage {
    EmailSummary summary;
    std::vector<Copy> copies;
    std::optional<std::int32_t> tz_offset;  // minutes east of UTC

    bool operator==(const ThreadMessage&) const = default;
};

// One person of a conversation.
struct Participant {
    std::optional<std::string> name;
    std::optional<std::string> addr;

    bool operator==(const Participant&) const = default;
};

// The head of one conversation.
struct ThreadSummary {
    std::vector<Participant> participants;
    EmailSummary latest;

    bool operator==(const ThreadSummary&) const = default;
};

template <>
struct json::Record<Participant> {
    static constexpr std::string_view name = "Participant";
    static constexpr auto fields = std::tuple{
        json::optional("name", &Participant::name),
        json::optional("addr", &Participant::addr),
    };
};

template <>
struct json::Record<ThreadSummary> {
    static constexpr std::string_view name = "ThreadSummary";
    static constexpr auto fields = std::tuple{
        json::required("participants", &ThreadSummary::participants),
        json::required("latest", &ThreadSummary::latest),
    };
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

template <>
struct json::Record<ThreadMessage> {
    static constexpr std::string_view name = "ThreadMessage";
    static constexpr auto fields = std::tuple{
        json::flatten(&ThreadMessage::summary),
        json::required("copies", &ThreadMessage::copies),
        json::defaulted("tzOffset", &ThreadMessage::tz_offset).omit_if_absent(),
    };
};

}  // namespace velta

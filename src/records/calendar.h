#pragma once
// Calendar invitations found in mail, and what is known of the answers to
// one event. An invitation is shown with the mail and stored with its extras;
// the answers are only ever written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace velta {

// A start or end time. An all-day time has a date only ("%Y-%m-%d" in
// `local`) and neither an instant nor a zone.
struct CalTime {
    std::optional<std::int64_t> utc;  // Unix seconds
    std::string local;                // "%Y-%m-%dT%H:%M:%S" or "%Y-%m-%d"
    std::optional<std::string> tz;    // "UTC" or a zone name
    bool all_day = false;

    bool operator==(const CalTime&) const = default;
};

// The organizer or an attendee.
struct CalPerson {
    std::string email;
    std::optional<std::string> name;
    std::optional<std::string> partstat;  // as the invitation writes it

    bool operator==(const CalPerson&) const = default;
};

// One event of an iCalendar object.
struct CalendarInvite {
    std::string method;  // "REQUEST", "REPLY", ...
    std::string uid;
    std::uint32_t sequence = 0;
    std::optional<std::string> recurrence_id;
    std::optional<std::string> summary;
    std::optional<std::string> location;
    std::optional<std::string> description;
    std::optional<std::string> conference_url;
    std::optional<CalTime> start;
    std::optional<CalTime> end;
    std::optional<CalPerson> organizer;
    std::vector<CalPerson> attendees;
    bool cancelled = false;
    bool recurring = false;
    std::string ics;
    std::optional<std::string> comment;

    bool operator==(const CalendarInvite&) const = default;
};

// One answer received from an attendee.
struct AttendeeReply {
    std::string email;
    std::optional<std::string> name;
    std::string partstat;
    std::int64_t at = 0;  // when the answer arrived; 0 once it has left the cache

    bool operator==(const AttendeeReply&) const = default;
};

// The time and sequence of an earlier version of an invitation.
struct InviteVersion {
    std::uint32_t sequence = 0;
    std::optional<CalTime> start;
    std::optional<CalTime> end;

    bool operator==(const InviteVersion&) const = default;
};

// The answers to one event.
struct InviteStatus {
    std::vector<AttendeeReply> replies;
    std::optional<std::string> mine;  // the user's own participation status
    std::optional<InviteVersion> previous;

    bool operator==(const InviteStatus&) const = default;
};

template <>
struct json::Record<CalTime> {
    static constexpr std::string_view name = "CalTime";
    static constexpr auto fields = std::tuple{
        json::optional("utc", &CalTime::utc),
        json::required("local", &CalTime::local),
        json::optional("tz", &CalTime::tz),
        json::required("allDay", &CalTime::all_day),
    };
};

template <>
struct json::Record<CalPerson> {
    static constexpr std::string_view name = "CalPerson";
    static constexpr auto fields = std::tuple{
        json::required("email", &CalPerson::email),
        json::optional("name", &CalPerson::name),
        json::optional("partstat", &CalPerson::partstat),
    };
};

template <>
struct json::Record<CalendarInvite> {
    using C = CalendarInvite;
    static constexpr std::string_view name = "CalendarInvite";
    static constexpr auto fields = std::tuple{
        json::required("method", &C::method),
        json::required("uid", &C::uid),
        json::required("sequence", &C::sequence),
        json::defaulted("recurrenceId", &C::recurrence_id).omit_if_absent(),
        json::optional("summary", &C::summary),
        json::optional("location", &C::location),
        json::optional("description", &C::description),
        json::optional("conferenceUrl", &C::conference_url),
        json::optional("start", &C::start),
        json::optional("end", &C::end),
        json::optional("organizer", &C::organizer),
        json::required("attendees", &C::attendees),
        json::required("cancelled", &C::cancelled),
        json::required("recurring", &C::recurring),
        json::required("ics", &C::ics),
        json::defaulted("comment", &C::comment).omit_if_absent(),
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

template <>
struct json::Record<InviteVersion> {
    static constexpr std::string_view name = "InviteVersion";
    static constexpr auto fields = std::tuple{
        json::required("sequence", &InviteVersion::sequence),
        json::optional("start", &InviteVersion::start),
        json::optional("end", &InviteVersion::end),
    };
};

template <>
struct json::Record<InviteStatus> {
    static constexpr std::string_view name = "InviteStatus";
    static constexpr auto fields = std::tuple{
        json::required("replies", &InviteStatus::replies),
        json::optional("mine", &InviteStatus::mine),
        json::optional("previous", &InviteStatus::previous),
    };
};

}  // namespace velta

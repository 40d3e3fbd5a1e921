/*
 * Holds the figures of the audit as plain counters and describes their JSON form. The small count
 * groups nest inside the report, and the report travels beside the forwarded bodies in one outer
 * record. Each struct is paired with a Record that lists its JSON names; the histogram alone has a
 * hand-written codec, because its length is fixed. Nothing here computes a count or checks one
 * against another.
 */
#pragma once
// The conversation audit: counts of how the mail cache is grouped into
// conversations, and the bodies of forwarded mail it wants checked.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "json/record.h"

namespace velta {

// Conversations by number of messages: 1, 2, 3-5, 6-10, 11-50, more than 50.
using SizeBuckets = std::array<std::uint64_t, 6>;

// `total` is stored on its own; it is neither derived from the other three counts nor compared
// with them.
struct AuditMerges {
    std::uint64_t total = 0;
    std::uint64_t by_gmail = 0;
    std::uint64_t by_subject = 0;
    std::uint64_t by_headers = 0;

    bool operator==(const AuditMerges&) const = default;
};

struct AuditLone {
    std::uint64_t parent_missing = 0;
    std::uint64_t headerless = 0;

    bool operator==(const AuditLone&) const = default;
};

struct AuditForwards {
    std::uint64_t subjects = 0;
    std::uint64_t attached = 0;
    std::uint64_t to_check = 0;
    std::uint64_t no_body = 0;

    bool operator==(const AuditForwards&) const = default;
};

struct AuditReport {
    std::uint64_t copies = 0;
    std::uint64_t messages = 0;
    std::map<std::string, std::uint64_t> kinds;
    std::uint64_t conversations = 0;
    // The braces matter: without them a default-initialised report would hold indeterminate counts
    // here. Conversations of 1, 2, 4 and 60 messages give [1, 1, 1, 0, 0, 1].
    SizeBuckets sizes{};
    // The last bucket is open-ended, so this tells how far beyond 50 it reaches.
    std::uint64_t largest = 0;  // messages of the largest conversation
    std::uint64_t unthreaded = 0;
    std::uint64_t stale = 0;
    std::uint64_t not_resplit = 0;
    AuditMerges merges;
    AuditLone lone;
    std::uint64_t receipt_like = 0;
    std::uint64_t daemon_unrecognized = 0;
    AuditForwards forwards;
    std::map<std::string, std::vector<std::string>> samples;

    bool operator==(const AuditReport&) const = default;
};

// An absent `text` or `html` differs from an empty one, also for operator==.
struct ForwardBody {
    std::string id;
    std::optional<std::string> text;
    std::optional<std::string> html;

    bool operator==(const ForwardBody&) const = default;
};

struct ConversationAudit {
    AuditReport report;
    std::vector<ForwardBody> forward_bodies;

    bool operator==(const ConversationAudit&) const = default;
};

// The size histogram travels as an array of exactly six counts.
struct SizeBucketsCodec {
    using List = json::Codec<std::vector<std::uint64_t>>;
    // Used in both length failures. The number in the words must be kept in step with SizeBuckets
    // by hand, whereas the length checks use out.size().
    static constexpr std::string_view kExpected = "an array of 6 counts";

    static std::string expected() { return std::string(kExpected); }
    static bool read(json::TextReader& r, SizeBuckets& out) {
        // Read into a vector first because that list can have another length. `out` is written
        // only after the check, so a failed read leaves it as it was; five counts fail with the
        // length 5.
        std::vector<std::uint64_t> v;
        if (!List::read(r, v)) return false;
        if (v.size() != out.size()) return r.fail(json::msg::invalid_length(v.size(), kExpected));
        std::copy(v.begin(), v.end(), out.begin());
        return true;
    }
    // The same rule for a value already parsed; here the length failure is recorded in `f`, where
    // the other overload reports through its reader.
    template <bool Owned>
    static bool read_value(json::ValueRef<Owned> value, SizeBuckets& out, json::Failure& f) {
        std::vector<std::uint64_t> v;
        if (!List::template read_value<Owned>(value, v, f)) return false;
        if (v.size() != out.size()) {
            f.set(json::msg::invalid_length(v.size(), kExpected));
            return false;
        }
        std::copy(v.begin(), v.end(), out.begin());
        return true;
    }
    // Writing needs no length check, since the array type fixes it at six.
    static void write(json::Writer& w, const SizeBuckets& v) {
        w.begin_array();
        for (std::uint64_t n : v) w.uint(n);
        w.end_array();
    }
    static json::Value to_value(const SizeBuckets& v) {
        json::Array a;
        for (std::uint64_t n : v) a.emplace_back(n);
        return json::Value(std::move(a));
    }
};

// A specialisation must be declared before the first use that would instantiate Record for its
// type, so those of the nested types stand above the report's.
template <>
struct json::Record<AuditMerges> {
    static constexpr std::string_view name = "AuditMerges";
    static constexpr auto fields = std::tuple{
        json::required("total", &AuditMerges::total),
        json::required("byGmail", &AuditMerges::by_gmail),
        json::required("bySubject", &AuditMerges::by_subject),
        json::required("byHeaders", &AuditMerges::by_headers),
    };
};

template <>
struct json::Record<AuditLone> {
    static constexpr std::string_view name = "AuditLone";
    static constexpr auto fields = std::tuple{
        json::required("parentMissing", &AuditLone::parent_missing),
        json::required("headerless", &AuditLone::headerless),
    };
};

template <>
struct json::Record<AuditForwards> {
    static constexpr std::string_view name = "AuditForwards";
    static constexpr auto fields = std::tuple{
        json::required("subjects", &AuditForwards::subjects),
        json::required("attached", &AuditForwards::attached),
        json::required("toCheck", &AuditForwards::to_check),
        json::required("noBody", &AuditForwards::no_body),
    };
};

template <>
struct json::Record<AuditReport> {
    using A = AuditReport;
    static constexpr std::string_view name = "AuditReport";
    // `sizes` names its codec explicitly, which is what brings in the check for six counts.
    static constexpr auto fields = std::tuple{
        json::required("copies", &A::copies),
        json::required("messages", &A::messages),
        json::required("kinds", &A::kinds),
        json::required("conversations", &A::conversations),
        json::required<SizeBucketsCodec>("sizes", &A::sizes),
        json::required("largest", &A::largest),
        json::required("unthreaded", &A::unthreaded),
        json::required("stale", &A::stale),
        json::required("notResplit", &A::not_resplit),
        json::required("merges", &A::merges),
        json::required("lone", &A::lone),
        json::required("receiptLike", &A::receipt_like),
        json::required("daemonUnrecognized", &A::daemon_unrecognized),
        json::required("forwards", &A::forwards),
        json::required("samples", &A::samples),
    };
};

template <>
struct json::Record<ForwardBody> {
    static constexpr std::string_view name = "ForwardBody";
    static constexpr auto fields = std::tuple{
        json::required("id", &ForwardBody::id),
        json::optional("text", &ForwardBody::text),
        json::optional("html", &ForwardBody::html),
    };
};

template <>
struct json::Record<ConversationAudit> {
    static constexpr std::string_view name = "ConversationAudit";
    // The JSON names are these strings, as forwardBodies for forward_bodies, so renaming a C++
    // member need not change the JSON.
    static constexpr auto fields = std::tuple{
        json::required("report", &ConversationAudit::report),
        json::required("forwardBodies", &ConversationAudit::forward_bodies),
    };
};

}  // namespace velta

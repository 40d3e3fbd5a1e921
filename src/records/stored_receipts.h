#pragma once
// What is known about the delivery and reading of the user's sent mail: the
// per-recipient part of a delivery-status report as read from a notice, and
// the per-message status listed to the front end.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace velta {

// One recipient of a delivery-status report.
struct DeliveryRecipientReport {
    std::string recipient;
    std::string action;  // failed, delayed, delivered, relayed, expanded (lower case)
    std::string status;  // RFC 3463 code, empty when absent
    std::optional<std::string> diagnostic;

    bool operator==(const DeliveryRecipientReport&) const = default;
};

struct ReadReport {
    std::string recipient;
    std::string disposition;
    std::int64_t at = 0;

    bool operator==(const ReadReport&) const = default;
};

struct DeliveryReport {
    std::string recipient;
    std::string action;
    std::string status;
    std::optional<std::string> diagnostic;
    std::int64_t at = 0;

    bool operator==(const DeliveryReport&) const = default;
};

// One sent message: who was asked for a receipt, who read it, what the
// servers reported.
struct ReceiptStatus {
    std::string message_id;
    bool requested = false;
    std::vector<std::string> recipients;
    std::vector<ReadReport> reads;
    std::vector<DeliveryReport> deliveries;

    bool operator==(const ReceiptStatus&) const = default;
};

template <>
struct json::Record<ReadReport> {
    static constexpr std::string_view name = "ReadReport";
    static constexpr auto fields = std::tuple{
        json::required("recipient", &ReadReport::recipient),
        json::required("disposition", &ReadReport::disposition),
        json::required("at", &ReadReport::at),
    };
};

template <>
struct json::Record<DeliveryReport> {
    static constexpr std::string_view name = "DeliveryReport";
    static constexpr auto fields = std::tuple{
        json::required("recipient", &DeliveryReport::recipient),
        json::required("action", &DeliveryReport::action),
        json::required("status", &DeliveryReport::status),
        json::optional("diagnostic", &DeliveryReport::diagnostic),
        json::required("at", &DeliveryReport::at),
    };
};

template <>
struct json::Record<ReceiptStatus> {
    static constexpr std::string_view name = "ReceiptStatus";
    static constexpr auto fields = std::tuple{
        json::required("messageId", &ReceiptStatus::message_id),
        json::required("requested", &ReceiptStatus::requested),
        json::required("recipients", &ReceiptStatus::recipients),
        json::required("reads", &ReceiptStatus::reads),
        json::required("deliveries", &ReceiptStatus::deliveries),
    };
};

}  // namespace velta

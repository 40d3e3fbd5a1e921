#pragma once
// Reports on mail sent: list-sending (newsletter) jobs, and the read and
// delivery reports received for a sent mail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace velta {

// One list-sending job as stored, without its body.
struct NewsletterJob {
    std::string id;
    std::string account_id;
    std::string list_id;
    std::string list_name;
    std::string subject;
    std::string status;  // "running", "paused", "cancelled", "done", ...
    std::int64_t total = 0;  // recipients
    std::int64_t sent = 0;
    std::int64_t failed = 0;
    std::optional<std::string> error;
    std::int64_t created_at = 0;  // Unix seconds
    std::int64_t updated_at = 0;
    std::string body_text;  // stored with the job, never sent to the front end

    bool operator==(const NewsletterJob&) const = default;
};

// One message disposition notification received.
struct ReadReport {
    std::string recipient;
    std::string disposition;  // as the notification reports it
    std::int64_t at = 0;

    bool operator==(const ReadReport&) const = default;
};

// One per-recipient delivery status received.
struct DeliveryReport {
    std::string recipient;
    std::string action;
    std::string status;
    std::optional<std::string> diagnostic;  // Diagnostic-Code
    std::int64_t at = 0;

    bool operator==(const DeliveryReport&) const = default;
};

// What came back for one sent mail.
struct ReceiptStatus {
    std::string message_id;
    bool requested = false;  // a read receipt was asked for
    std::vector<std::string> recipients;
    std::vector<ReadReport> reads;
    std::vector<DeliveryReport> deliveries;

    bool operator==(const ReceiptStatus&) const = default;
};

template <>
struct json::Record<NewsletterJob> {
    using J = NewsletterJob;
    static constexpr std::string_view name = "NewsletterJob";
    static constexpr auto fields = std::tuple{
        json::required("id", &J::id),
        json::required("accountId", &J::account_id),
        json::required("listId", &J::list_id),
        json::required("listName", &J::list_name),
        json::required("subject", &J::subject),
        json::required("status", &J::status),
        json::required("total", &J::total),
        json::required("sent", &J::sent),
        json::required("failed", &J::failed),
        json::optional("error", &J::error),
        json::required("createdAt", &J::created_at),
        json::required("updatedAt", &J::updated_at),
    };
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

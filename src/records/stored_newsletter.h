/*
 * Pairs a job's in-memory form with the field table that describes its JSON, so a member without
 * an entry there stays out of the output.
 */
#pragma once
// A list-sending job as stored and as listed to the front end (the body is
// kept in the store only).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"

namespace velta {

struct NewsletterJob {
    std::string id;
    std::string account_id;
    std::string list_id;
    std::string list_name;
    std::string subject;
    // Has no entry in the field table below, so a job read back from its JSON has an empty body
    // here.
    std::string body_text;
    std::string status;  // running, paused, done, cancelled
    std::int64_t total = 0;
    std::int64_t sent = 0;
    std::int64_t failed = 0;
    std::optional<std::string> error;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    // Compares the body too, so a job with a non-empty body differs from its own JSON round trip.
    bool operator==(const NewsletterJob&) const = default;
};

template <>
struct json::Record<NewsletterJob> {
    using J = NewsletterJob;
    static constexpr std::string_view name = "NewsletterJob";
    // A new member needs its own entry here; leaving it out still compiles.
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

}  // namespace velta

#pragma once
// The lists service's list and subscriber calls, one request each, and the
// sending-domain check. Every call takes a resolved endpoint, so that a
// user who is not signed in gets that text before any identifier is judged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "json/value.h"
#include "lists/lists_client.h"
#include "records/rules.h"

namespace velta::lists {

struct SubscriberPageQuery {
    std::optional<std::string> status;
    std::optional<std::string> q;
    std::optional<std::uint32_t> limit;   // 100 when absent
    std::optional<std::uint32_t> offset;  // 0 when absent
};

// The query of a subscriber page: limit, offset, then status when given
// and not empty, then q when it holds more than white space (sent untrimmed).
QueryPairs subscriber_page_query(const SubscriberPageQuery& query);

// The reply's "lists" member whatever its type; an empty array otherwise.
Task<Result<json::Value>> call_lists_all(const ListsContext& ctx, const ListsEndpoint& ep);
Task<Result<json::Value>> call_list_subscribers(const ListsContext& ctx, const ListsEndpoint& ep, std::string list_id,
                                                SubscriberPageQuery query);
Task<Result<json::Value>> call_subscriber_add(const ListsContext& ctx, const ListsEndpoint& ep, std::string list_id,
                                              std::string email, std::optional<std::string> name,
                                              std::string consent_source);
Task<Result<Unit>> call_subscriber_unsubscribe(const ListsContext& ctx, const ListsEndpoint& ep, std::string list_id,
                                               std::string subscriber_id);
Task<Result<Unit>> call_subscriber_erase(const ListsContext& ctx, const ListsEndpoint& ep, std::string list_id,
                                         std::string subscriber_id);
Task<Result<json::Value>> call_list_import(const ListsContext& ctx, const ListsEndpoint& ep, std::string list_id,
                                           std::vector<ImportRow> rows, std::string consent_source, bool confirm);
// The CSV text as the service wrote it.
Task<Result<std::string>> call_list_export_csv(const ListsContext& ctx, const ListsEndpoint& ep, std::string list_id);

// The part of `email` after its last "@" (the whole text without one).
std::string sending_domain(std::string_view email);
Task<Result<json::Value>> call_domain_check(const ListsContext& ctx, const ListsEndpoint& ep, std::string email);

}  // namespace velta::lists

/*
 * Keeps the database work for heads and pages apart from the commands: the two body functions take
 * an open database with plain values and return a Result, while the commands take the app and a
 * call and answer through the call's resolver. The record at the end fixes the JSON shape of a
 * page.
 */
#pragma once
// The conversation view's commands: heads of conversations, a conversation
// whole or by pages, the unread messages of conversations already counted,
// and the audit of the stored conversations. They only read the cache.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "core/result.h"
#include "platform/shell/invocation.h"
#include "records/audit.h"
#include "records/conversation.h"
#include "storage/db.h"
#include "storage/db/thread_queries.h"

namespace velta::commands {

// Ids past this position in a request are dropped without an error.
inline constexpr std::size_t kMaxThreadHeads = 500;
inline constexpr std::uint32_t kDefaultThreadPage = 50;
// A larger requested page is cut to this size, not refused.
inline constexpr std::uint32_t kMaxThreadPage = 500;

using ThreadHeads = std::map<std::string, ThreadSummary>;

// The result is ordered by thread id, not by the order of the request.
Result<ThreadHeads> thread_heads_body(storage::Db& db, const std::string& account_id,
                                      const std::vector<std::string>& thread_ids);
Result<storage::ThreadPage> thread_page_body(storage::Db& db, const std::string& account_id,
                                             const std::string& thread_id, const std::optional<Copy>& before,
                                             std::optional<std::uint32_t> limit);

Task<void> thread_heads(app::AppHandle& app, platform::Invocation& call);
Task<void> thread_page(app::AppHandle& app, platform::Invocation& call);
Task<void> thread_messages(app::AppHandle& app, platform::Invocation& call);
Task<void> unread_thread_extras(app::AppHandle& app, platform::Invocation& call);
Task<void> conversation_audit(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands

// This specialization must be visible before any code first uses the record for a ThreadPage.
template <>
struct velta::json::Record<velta::storage::ThreadPage> {
    using P = velta::storage::ThreadPage;
    static constexpr std::string_view name = "ThreadPage";
    static constexpr auto fields = std::tuple{
        json::required("messages", &P::messages),
        json::required("earlier", &P::earlier),
    };
};

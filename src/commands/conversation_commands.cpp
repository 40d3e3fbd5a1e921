/*
 * Answers the conversation view's calls by turning each one into a function over the open
 * database. Every command gives answer_reading a reader that parses the arguments and returns
 * either nothing, when one was bad, or a closure owning the parsed values; that closure then goes
 * to answer_with_database together with the resolver. Heads and pages put their logic in separate
 * body functions that need only a database and plain values, while the other closures call one
 * storage query directly.
 */
#include "commands/conversation_commands.h"

#include <algorithm>

#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "conversations/thread_heads.h"
#include "storage/db/accounts.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/thread_audit.h"
#include "storage/local_folder_list.h"

namespace velta::commands {

namespace {

// Messages in folders with these roles are left out when a conversation's head is chosen.
bool hidden_role(FolderRole role) {
    return role == FolderRole::Drafts || role == FolderRole::Trash || role == FolderRole::Spam;
}

// Folders are picked by role and not by name, so a folder called "Old" with the Trash role is
// excluded while an ordinary one called "Trash" is not. POP3 accounts take their folders from the
// count query, the others from the cached folder list.
Result<std::vector<std::string>> excluded_folders(storage::Db& db, const Account& account) {
    std::vector<Folder> folders;
    if (account.protocol == IncomingProtocol::Pop3) {
        VELTA_ASSIGN_OR_RETURN(folders, storage::cached_folder_counts(db, account.id));
    } else {
        VELTA_ASSIGN_OR_RETURN(auto cached, storage::db_get_cached_folders(db, account.id));
        // With no cached list the folders stay empty, so nothing is excluded and the heads are
        // still computed.
        if (cached) folders = std::move(*cached);
    }
    std::vector<std::string> names;
    for (const auto& f : folders)
        if (hidden_role(f.role)) names.push_back(f.name);
    return names;
}

// Reads the arguments with `read`, then answers `work(Db&)` once the
// database is open; a bad argument is answered before the gate.
template <class Read>
Task<void> answer_reading(app::AppHandle& app, platform::Invocation& call, Read read) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    // An empty result means the reader has already answered the bad argument, so returning
    // silently avoids a second answer.
    auto work = read(call);
    if (!work) co_return;
    // The resolver and the work are handed over by move; neither may be used after this line.
    answer_with_database(app, *state, std::move(call.resolver), std::move(*work));
    co_return;
}

}  // namespace

// An unknown account is an error, not an empty map. A conversation for which no head is found is
// simply missing from the result, so callers must expect fewer entries than ids.
Result<ThreadHeads> thread_heads_body(storage::Db& db, const std::string& account_id,
                                      const std::vector<std::string>& thread_ids) {
    VELTA_ASSIGN_OR_RETURN(auto account, storage::db_get_account(db, account_id));
    if (!account) return storage::Connection::no_rows_error();
    VELTA_ASSIGN_OR_RETURN(auto excluded, excluded_folders(db, *account));
    ThreadHeads out;
    // The cap counts positions in the request, repeats included: of 600 ids only the first 500 are
    // looked at, even if some of those are equal.
    const std::size_t n = std::min(thread_ids.size(), kMaxThreadHeads);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& id = thread_ids[i];
        // An id that already has its head is skipped before the query, so a repeat costs no second
        // read.
        if (out.count(id)) continue;
        VELTA_ASSIGN_OR_RETURN(auto messages, storage::db_list_thread_messages(db, account_id, id));
        if (auto head = mail::thread_head_senders(messages, excluded)) {
            // The requested id is written into the summary so that the map key and the latest
            // message agree; this has to happen before the head is moved into the map.
            head->latest.thread_id = id;
            out.emplace(id, std::move(*head));
        }
    }
    return out;
}

Result<storage::ThreadPage> thread_page_body(storage::Db& db, const std::string& account_id,
                                             const std::string& thread_id, const std::optional<Copy>& before,
                                             std::optional<std::uint32_t> limit) {
    // An absent limit gives 50, 0 is raised to 1 and 900 is cut to 500, so the query is always
    // asked for at least one message.
    const std::uint32_t size = std::clamp<std::uint32_t>(limit.value_or(kDefaultThreadPage), 1, kMaxThreadPage);
    return storage::db_list_thread_window(db, account_id, thread_id, before, size);
}

Task<void> thread_heads(app::AppHandle& app, platform::Invocation& call) {
    // The return type is spelled out because the lambda returns both nullopt and a closure, from
    // which no common type could be deduced. The same holds for the readers below.
    co_await answer_reading(app, call, [](platform::Invocation& c) -> std::optional<std::function<Result<ThreadHeads>(storage::Db&)>> {
        auto account = read_arg_or_answer<std::string>(c, "accountId");
        if (!account) return std::nullopt;
        auto ids = read_arg_or_answer<std::vector<std::string>>(c, "threadIds");
        // Returning at the first bad argument leaves the later ones unread, so a call with several
        // mistakes gets one error answer.
        if (!ids) return std::nullopt;
        return [account = std::move(*account), ids = std::move(*ids)](storage::Db& db) {
            return thread_heads_body(db, account, ids);
        };
    });
}

Task<void> thread_page(app::AppHandle& app, platform::Invocation& call) {
    co_await answer_reading(app, call, [](platform::Invocation& c) -> std::optional<std::function<Result<storage::ThreadPage>(storage::Db&)>> {
        auto account = read_arg_or_answer<std::string>(c, "accountId");
        if (!account) return std::nullopt;
        auto thread = read_arg_or_answer<std::string>(c, "threadId");
        if (!thread) return std::nullopt;
        // An absent "before" is valid and reaches the query as an empty optional; only a value
        // that cannot be read ends the call here.
        auto before = read_arg_or_answer<std::optional<Copy>>(c, "before");
        if (!before) return std::nullopt;
        auto limit = read_arg_or_answer<std::optional<std::uint32_t>>(c, "limit");
        if (!limit) return std::nullopt;
        // The values are moved into the closure because it runs after this reader has returned and
        // its locals are gone.
        return [account = std::move(*account), thread = std::move(*thread), before = std::move(*before),
                limit = *limit](storage::Db& db) { return thread_page_body(db, account, thread, before, limit); };
    });
}

Task<void> thread_messages(app::AppHandle& app, platform::Invocation& call) {
    co_await answer_reading(app, call, [](platform::Invocation& c) -> std::optional<std::function<Result<std::vector<ThreadMessage>>(storage::Db&)>> {
        auto account = read_arg_or_answer<std::string>(c, "accountId");
        if (!account) return std::nullopt;
        auto thread = read_arg_or_answer<std::string>(c, "threadId");
        if (!thread) return std::nullopt;
        // Unlike thread_page, this passes no size, so no limit from this layer applies to a long
        // conversation.
        return [account = std::move(*account), thread = std::move(*thread)](storage::Db& db) {
            return storage::db_list_thread_messages(db, account, thread);
        };
    });
}

Task<void> unread_thread_extras(app::AppHandle& app, platform::Invocation& call) {
    co_await answer_reading(app, call, [](platform::Invocation& c) -> std::optional<std::function<Result<storage::FolderCounts>(storage::Db&)>> {
        auto account = read_arg_or_answer<std::string>(c, "accountId");
        if (!account) return std::nullopt;
        return [account = std::move(*account)](storage::Db& db) {
            return storage::db_unread_conversation_counts(db, account);
        };
    });
}

Task<void> conversation_audit(app::AppHandle& app, platform::Invocation& call) {
    co_await answer_reading(app, call, [](platform::Invocation& c) -> std::optional<std::function<Result<ConversationAudit>(storage::Db&)>> {
        auto account = read_arg_or_answer<std::string>(c, "accountId");
        if (!account) return std::nullopt;
        return [account = std::move(*account)](storage::Db& db) { return storage::db_thread_audit(db, account); };
    });
}

}  // namespace velta::commands

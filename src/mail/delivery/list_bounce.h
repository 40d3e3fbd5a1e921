#pragma once
// Bounces of list mail: which new messages look like bounces, whether the
// account sent list mail recently enough to care, and the hand-off of the
// candidates to the list-bounce task. The task itself belongs to the lists
// feature; it registers itself in the seam below, and until it does nothing
// is started.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "mail/engine/engine_handle.h"
#include "records/account.h"
#include "records/message.h"
#include "records/reports.h"

namespace velta::mail {

// A list job this recent makes new bounces worth a look.
inline constexpr std::int64_t kListBounceWindowSeconds = 1'209'600;

// What the list-bounce task gets: the account and the candidate UIDs of
// its INBOX. The task fetches them and reads them with parse_bounce_report.
struct ListBounceHandoff {
    Account account;
    std::vector<std::uint32_t> uids;
};

using ListBounceTask = std::function<Task<void>(const EngineHandle&, ListBounceHandoff)>;

// The one registration point of the list-bounce task (empty: none).
void register_list_bounce_task(ListBounceTask task);
ListBounceTask registered_list_bounce_task();

// UIDs of summaries of kind "dsn", from a mail-system sender, or with a
// delivery-report subject, in input order.
std::vector<std::uint32_t> find_bounce_candidates(const std::vector<EmailSummary>& summaries);

// The decision without the start: the hand-off when the candidates exist,
// the account is IMAP (and not a Google OAuth one) and one of the 20 most
// recent list jobs is this account's and younger than 14 days.
std::optional<ListBounceHandoff> list_bounce_handoff(const Account& account,
                                                     const std::vector<EmailSummary>& new_mail,
                                                     const std::vector<NewsletterJob>& recent_jobs,
                                                     std::int64_t now);

// The watcher step: decides and, when a task is registered, starts it
// detached. Returns at once; the jobs are read on the background task.
void spawn_list_bounce_check(const EngineHandle& app, const Account& account,
                             std::vector<EmailSummary> new_mail);

struct BounceReport {
    std::vector<std::string> recipients;  // permanent failures, ASCII lower case
    std::optional<std::string> list_id;
    // The bounced message's own Message-ID (key form), so that only bounces
    // of messages a list job sent are believed.
    std::optional<std::string> original_message_id;
};
std::optional<BounceReport> parse_bounce_report(std::string_view raw);
std::string normalize_list_id(std::string_view text);

}  // namespace velta::mail

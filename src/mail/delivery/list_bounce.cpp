/*
 * Spots bounces among newly arrived mail and hands them to a registered task, and separately reads
 * a bounce for its permanently failed recipients. spawn_list_bounce_check makes the cheap tests at
 * once, then starts a detached coroutine that waits for the database, loads the newsletter jobs
 * and lets list_bounce_handoff decide. The one state shared between calls is the task slot, which
 * has to be filled before a check can do anything. parse_bounce_report uses none of this and works
 * on the raw message alone.
 */
#include "mail/delivery/list_bounce.h"

#include <algorithm>
#include <mutex>

#include "core/ascii_case.h"
#include "core/message_id.h"
#include "core/runtime.h"
#include "core/task_handle.h"
#include "mail/engine/engine_handle.h"
#include "mail/engine/engine_state.h"
#include "message/mail_kind.h"
#include "mail/mime/parsed_message.h"
#include "mail/receipts/report_text.h"
#include "text/unicode_text.h"
#include "storage/db/newsletter.h"

namespace velta::mail {

namespace {

// The lists feature registers its task once at start-up; the mutex only
// guards that hand-over against a watcher reading it.
struct TaskSlot {
    std::mutex mu;
    ListBounceTask task;
};
// The local static is built on first use, and the language makes that thread-safe, so registration
// does not depend on the initialisation order of other files.
TaskSlot& task_slot() {
    static TaskSlot slot;
    return slot;
}

std::string ascii_lower_copy(std::string_view s) { return ascii_lower(s); }

// Only the header block counts: the search ends at the first empty line, and the first List-Id
// before it is returned.
std::optional<std::string> list_id_in_headers(std::string_view text) {
    const std::string unfolded = unfold_report_text(text);
    for (std::string_view line : report_lines(unfolded)) {
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (!ascii_iequals(trim_unicode_space(line.substr(0, colon)), "list-id")) continue;
        return std::string(trim_unicode_space(line.substr(colon + 1)));
    }
    return std::nullopt;
}

// The first Message-ID decides. If it normalises to nothing the result is empty and no later line
// is tried.
std::optional<std::string> message_id_in_headers(std::string_view text) {
    const std::string unfolded = unfold_report_text(text);
    for (std::string_view line : report_lines(unfolded)) {
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (!ascii_iequals(trim_unicode_space(line.substr(0, colon)), "message-id")) continue;
        const std::string id = normalize_message_id(line.substr(colon + 1));
        if (!id.empty()) return id;
        return std::nullopt;
    }
    return std::nullopt;
}

std::string take_recipient(std::string_view value) { return ascii_lower_copy(after_last_semicolon(value)); }

// Appends the recipients whose block reports a permanent failure. "Action: failed" with "Status:
// 5.1.1" is taken; "failed" with "4.4.7" is not, as that class is temporary. Action and Status
// must both be present, neither is inferred from the other.
void read_failed_recipients(std::string_view text, std::vector<std::string>& out) {
    const std::string lf = crlf_to_lf(text);
    std::vector<std::string> part;
    std::size_t pos = 0;
    while (pos <= lf.size()) {
        const std::size_t cut = lf.find("\n\n", pos);
        const std::string_view block(lf.data() + pos, (cut == std::string::npos ? lf.size() : cut) - pos);
        pos = cut == std::string::npos ? lf.size() + 1 : cut + 2;
        std::optional<std::string> action, status, recipient;
        for (std::string_view line : report_lines(block)) {
            if (line.ends_with('\r')) line.remove_suffix(1);
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string name = ascii_lower_copy(trim_unicode_space(line.substr(0, colon)));
            const std::string_view value = trim_unicode_space(line.substr(colon + 1));
            if (name == "action") action = ascii_lower_copy(value);
            else if (name == "status") status = std::string(value);
            else if (name == "final-recipient") recipient = take_recipient(value);
            else if (name == "original-recipient" && !recipient) recipient = take_recipient(value);
        }
        // An absent action compares unequal to "failed", so blocks without one, such as the
        // per-message block, drop out here too.
        if (action != "failed" || !status || status->empty() || status->front() != '5') continue;
        if (!recipient || recipient->find('@') == std::string::npos) continue;
        if (std::find(part.begin(), part.end(), *recipient) != part.end()) continue;
        part.push_back(std::move(*recipient));
    }
    out.insert(out.end(), part.begin(), part.end());
}

// Each wait may end the work quietly: without engine state or a database there is nothing to
// decide on. The job list is read on the blocking pool, so the executor is not held up by the
// query.
Task<void> check_and_hand_off(const EngineHandle& app, Account account, std::vector<EmailSummary> new_mail,
                              ListBounceTask task) {
    EngineState* state = app.engine_state();
    if (!state) co_return;
    auto waiting = state->database_gate()->wait_for_database_async();
    auto db = co_await std::move(waiting);
    if (!db.ok()) co_return;
    auto listing = run_blocking(app.blocking(), [db = *db] { return storage::db_list_newsletter_jobs(*db); });
    auto jobs = co_await std::move(listing);
    const std::vector<NewsletterJob> none;
    // A failed job query counts as no jobs, which makes the hand-off empty and ends the check
    // without running the task.
    auto handoff = list_bounce_handoff(account, new_mail, jobs.ok() ? *jobs : none, app.clock().unix_seconds());
    if (!handoff) co_return;
    auto running = task(app, std::move(*handoff));
    co_await std::move(running);
}

}  // namespace

// A later registration replaces the earlier one; checks already started keep the copy they took.
void register_list_bounce_task(ListBounceTask task) {
    std::lock_guard lock(task_slot().mu);
    task_slot().task = std::move(task);
}

ListBounceTask registered_list_bounce_task() {
    std::lock_guard lock(task_slot().mu);
    // Returns a copy, so the task is later run without the lock held.
    return task_slot().task;
}

// One sign is enough: the kind "dsn", a mailer-daemon sender or a typical subject. Missing fields
// simply do not match, and the uids keep the order of the summaries.
std::vector<std::uint32_t> find_bounce_candidates(const std::vector<EmailSummary>& summaries) {
    std::vector<std::uint32_t> out;
    for (const auto& s : summaries) {
        if ((s.kind && *s.kind == "dsn") || (s.from_addr && is_mailer_daemon_address(*s.from_addr)) ||
            (s.subject && is_delivery_report_subject(*s.subject)))
            out.push_back(s.uid);
    }
    return out;
}

// Decides from its arguments alone, the time included. It yields nothing unless there is a
// candidate, the account uses IMAP, is not a Google account signed in through OAuth, and has a
// recent job of its own.
std::optional<ListBounceHandoff> list_bounce_handoff(const Account& account,
                                                     const std::vector<EmailSummary>& new_mail,
                                                     const std::vector<NewsletterJob>& recent_jobs,
                                                     std::int64_t now) {
    auto uids = find_bounce_candidates(new_mail);
    if (uids.empty()) return std::nullopt;
    if (account.protocol != IncomingProtocol::Imap) return std::nullopt;
    if (account.auth_method == AuthMethod::Oauth && account.provider == "google") return std::nullopt;
    const bool recent = std::any_of(recent_jobs.begin(), recent_jobs.end(), [&](const NewsletterJob& j) {
        // The bound is strict: a job created exactly kListBounceWindowSeconds ago no longer
        // counts.
        return j.account_id == account.id && j.created_at > now - kListBounceWindowSeconds;
    });
    if (!recent) return std::nullopt;
    return ListBounceHandoff{account, std::move(uids)};
}

// These tests repeat those in list_bounce_handoff to spare a coroutine and a database wait for
// ordinary mail. Loosening a rule there alone has no effect, because this function returns first.
void spawn_list_bounce_check(const EngineHandle& app, const Account& account, std::vector<EmailSummary> new_mail) {
    ListBounceTask task = registered_list_bounce_task();
    if (!task) return;  // no list feature: nothing to hand bounces to
    if (find_bounce_candidates(new_mail).empty()) return;
    if (account.protocol != IncomingProtocol::Imap) return;
    if (account.auth_method == AuthMethod::Oauth && account.provider == "google") return;
    spawn_detached(app.executor(), check_and_hand_off(app, account, std::move(new_mail), std::move(task)));
}

// At least one permanently failed recipient is required, while the list id and message id may stay
// unset. Each id comes from the first part that provides it. The list id is only trimmed here;
// normalize_list_id gives the form for comparing.
std::optional<BounceReport> parse_bounce_report(std::string_view raw) {
    auto m = parse_message(raw);
    if (!m) return std::nullopt;
    BounceReport out;
    std::vector<std::string> recipients;
    for (const auto& part : m->parts) {
        const std::string type = part.content_type ? part.content_type->type : std::string();
        const std::string sub = part.content_type ? part.content_type->subtype.value_or("") : std::string();
        if (part.kind == BodyKind::Message) {
            if (part.message) {
                if (!out.list_id) {
                    for (const auto& h : part.message->headers)
                        if (ascii_iequals(h.name, "list-id")) {
                            const std::string v(trim_unicode_space(h.raw_value));
                            if (!v.empty()) out.list_id = v;
                            // Only the first List-Id header of the attached message is looked at,
                            // even when it is empty.
                            break;
                        }
                }
                if (!out.original_message_id)
                    if (auto id = part.message->message_id(); id && !normalize_message_id(*id).empty())
                        out.original_message_id = normalize_message_id(*id);
            }
            continue;
        }
        if (part.kind == BodyKind::Html || part.kind == BodyKind::Multipart) continue;
        const std::string text = part.kind == BodyKind::Text ? part.content : part_text(part.content);
        // Covers originals that arrive as text: a headers-only part, or a message/rfc822 part that
        // was not parsed into a nested message.
        if ((type == "text" && sub == "rfc822-headers") || (type == "message" && sub == "rfc822")) {
            if (!out.list_id) out.list_id = list_id_in_headers(text);
            if (!out.original_message_id) out.original_message_id = message_id_in_headers(text);
        } else if (type == "message" && (sub == "delivery-status" || sub == "global-delivery-status")) {
            read_failed_recipients(text, recipients);
        }
    }
    // A recipient named in two status parts is still suppressed once.
    for (auto& r : recipients)
        if (std::find(out.recipients.begin(), out.recipients.end(), r) == out.recipients.end())
            out.recipients.push_back(std::move(r));
    if (out.recipients.empty()) return std::nullopt;
    return out;
}

// "Club News <News.Example.org>" becomes "news.example.org", so a changed display name does not
// alter the result. Without a bracket pair the whole text is trimmed and lower-cased.
std::string normalize_list_id(std::string_view text) {
    const std::size_t lt = text.find('<');
    const std::size_t gt = text.find('>');
    std::string_view v = text;
    // The order test keeps the length from wrapping around: in "> x <" the closing bracket comes
    // first, so the whole text is used.
    if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt) v = text.substr(lt + 1, gt - lt - 1);
    return ascii_lower_copy(trim_unicode_space(v));
}

}  // namespace velta::mail

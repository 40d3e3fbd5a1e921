/*
 * Fetches and sends the mails behind reactions and calendar answers, and keeps what they say in
 * the database. Reads first examine a limited batch of messages whose extras are still unknown,
 * from local storage for POP3 and over bounded IMAP sessions otherwise, then answer from the
 * stored rows even if that pass failed. Sends load the target message, build the mail, send it,
 * file a Sent copy and only then record the reaction or answer. The body functions own their
 * arguments because they live across many awaits; the helpers take references, so their callers
 * must keep those objects alive until the await ends.
 */
#include "commands/conversation_extras.h"

#include <map>

#include "commands/database_command.h"
#include "commands/email_fetch_commands.h"
#include "core/ascii_case.h"
#include "core/log.h"
#include "core/message_id.h"
#include "core/ui_language.h"
#include "core/with_timeout.h"
#include "mail/calendar/calendar_reply.h"
#include "mail/detail/message_detail.h"
#include "mail/imap/collect.h"
#include "mail/imap/connect.h"
#include "mail/imap/fetch_sections.h"
#include "mail/imap/header_helpers.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/message_fetch.h"
#include "mail/imap/sent_copy.h"
#include "mail/pop3_sync/local_sent_copy.h"
#include "mail/outgoing/mailbox.h"
#include "mail/outgoing/reactions_mail.h"
#include "mail/smtp/send_message.h"
#include "text/unicode_text.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/db/mail_extras.h"

namespace velta::commands {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::commands::conversation_extras";

// One message as a FETCH reply gave it. The two flags travel with the raw text because building
// the detail needs them and the text does not hold them.
struct FetchedBody {
    std::uint32_t uid = 0;
    std::string raw;
    bool seen = false, flagged = false;
};

// The prefix follows the interface language while the step is appended as it stands, for example
// "timed out: SELECT".
AppError timed_out(std::string_view step) {
    return AppError::message(std::string(localized("délai dépassé : ", "timed out: ", "Zeitüberschreitung: ")) +
                             std::string(step));
}

// The bodies of one folder's UIDs on a session of its own, each server step
// bounded; peeked, so reading extras never marks mail read.
Task<Result<std::vector<FetchedBody>>> fetch_folder_bodies(const MailEnv& env, const Account& account,
                                                           const LoginSecret& secret, std::string folder,
                                                           std::vector<std::uint32_t> uids) {
    auto connecting = imap::imap_connect(env.tls, account, secret);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return std::move(connected).error();
    auto& s = **connected;
    const auto mailbox = imap::MailboxName::wire(folder);
    auto selecting = imap::imap_select(s, mailbox);
    auto bounded_select = with_timeout(*env.tls.clock, kExtrasStepLimit, std::move(selecting));
    auto selected = co_await std::move(bounded_select);
    // There are two layers to check: the outer one is empty when time ran out, the inner Result
    // holds the server's own outcome. The fetch below is read the same way.
    if (!selected) co_return timed_out("SELECT");
    if (!*selected) co_return std::move(*selected).error();
    auto set = imap::SequenceSet::list(uids);
    auto items = imap::FetchItems::parse("(UID FLAGS BODY.PEEK[])");
    if (!set || !items) co_return AppError::invalid("uid");
    // UID FETCH makes the server read the set as UIDs; a plain FETCH would take the same numbers
    // as message positions and return other mails.
    imap::Command fetch("UID FETCH");
    fetch.sequence(*set).fetch_items(*items);
    auto collecting = imap::imap_command_collect(s, fetch, imap::KindSet(imap::Kind::Fetch));
    auto bounded_fetch = with_timeout(*env.tls.clock, kExtrasStepLimit, std::move(collecting));
    auto replies = co_await std::move(bounded_fetch);
    if (!replies) co_return timed_out("FETCH");
    if (!*replies) co_return std::move(*replies).error();
    auto bye = imap::imap_logout(s);
    // The result is ignored because the bodies are already held; a late or failed logout must not
    // lose them.
    auto bounded_bye = with_timeout(*env.tls.clock, kExtrasStepLimit, std::move(bye));
    (void)co_await std::move(bounded_bye);
    std::vector<FetchedBody> out;
    for (const auto& r : **replies) {
        const std::string* body = imap::section_data(r.fetch, "");
        // A server may send FETCH replies that nobody asked for, such as a flag change, and these
        // lack a body. A requested message skipped here counts as absent in record_folder.
        if (!r.fetch.uid || !body) continue;
        out.push_back({*r.fetch.uid, *body, imap::has_system_flag(r.fetch, "\\Seen"),
                       imap::has_system_flag(r.fetch, "\\Flagged")});
    }
    co_return out;
}

using WorkList = std::vector<std::pair<std::string, std::uint32_t>>;

// What one folder's fetch gives: cached with its body (which records its
// extras), or examined without extras when it is gone or unreadable.
Result<Unit> record_folder(storage::Db& db, const mail::DetailEnv& denv, const std::string& account_id,
                           const std::string& folder, const std::vector<std::uint32_t>& uids,
                           const std::vector<FetchedBody>& bodies) {
    // The loop follows the UIDs asked for, not the replies, so that absent ones are recorded too.
    // With 4, 7 and 9 requested and bodies for 4 and 9, message 7 is marked examined and the other
    // two go on to be parsed.
    for (std::uint32_t uid : uids) {
        auto it = std::find_if(bodies.begin(), bodies.end(), [&](const FetchedBody& b) { return b.uid == uid; });
        if (it == bodies.end()) {
            VELTA_TRY(storage::db_mark_mail_examined(db, account_id, folder, uid));
            continue;
        }
        auto detail = mail::message_detail_from_raw(denv, uid, folder, it->raw, it->seen, it->flagged);
        // A body that cannot be parsed is no error for the folder: the message is marked and the
        // loop goes on. A database failure, in contrast, ends it.
        if (!detail) {
            VELTA_TRY(storage::db_mark_mail_examined(db, account_id, folder, uid));
            continue;
        }
        VELTA_TRY(storage::db_upsert_cached_email(db, account_id, folder, *detail));
    }
    return Unit{};
}

// Reads the listed messages folder by folder, asking for the credentials once. A folder that
// cannot be read is logged and skipped, whereas missing credentials or a failed database write end
// the pass.
Task<Result<Unit>> fetch_imap_extra_bodies(const MailEnv& env, const Account& account, std::string kind,
                                           WorkList work) {
    auto asking = env.credentials(account);
    auto secret = co_await std::move(asking);
    if (!secret) co_return std::move(secret).error();
    std::map<std::string, std::vector<std::uint32_t>> by_folder;
    // Grouping gives one session per folder: (INBOX, 4), (Work, 2), (INBOX, 9) becomes INBOX with
    // 4 and 9, and Work with 2.
    for (auto& [folder, uid] : work) by_folder[folder].push_back(uid);
    for (auto& [folder, uids] : by_folder) {
        auto fetching = fetch_folder_bodies(env, account, *secret, folder, uids);
        auto bodies = co_await std::move(fetching);
        if (!bodies) {
            log::debug(kLog, "corps de {} illisibles ({}) : {}", kind, folder, bodies.error().text());
            // Nothing is marked for this folder, so its messages remain unexamined and can be
            // tried again on a later pass.
            continue;
        }
        auto record = [denv = env.detail, id = account.id, folder, uids, list = std::move(*bodies)](storage::Db& db) {
            return record_folder(db, denv, id, folder, uids, list);
        };
        // Each folder is recorded before the next is fetched, so a pass cut off by its time limit
        // keeps the folders already done.
        auto recording = on_database(env, std::move(record));
        auto recorded = co_await std::move(recording);
        if (!recorded) co_return std::move(recorded).error();
    }
    co_return Unit{};
}

// Returns the emoji of the first entry sent from this address, compared without regard to ASCII
// case, or an empty list when the account has not reacted.
std::vector<std::string> own_set(const std::vector<mail::ReactionEntry>& entries, const std::string& address) {
    for (const auto& e : entries)
        if (ascii_iequals(e.from_addr, address)) return e.emoji;
    return {};
}

// The account's own address goes into the query along with its id. Both are copied into the job,
// which therefore does not depend on the account object.
Task<Result<std::vector<mail::ReactionEntry>>> list_reactions(const MailEnv& env, const Account& account,
                                                              std::vector<std::string> ids) {
    auto work = [id = account.id, own = account.email, ids = std::move(ids)](storage::Db& db) {
        return storage::db_list_reactions(db, id, own, ids);
    };
    auto listing = on_database(env, std::move(work));
    co_return co_await std::move(listing);
}

// Only the bytes a to z change, whatever the locale, so multi-byte UTF-8 text is left intact:
// "accepted" becomes "ACCEPTED".
std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

// Returns the cached detail when its extras are complete, otherwise tries to read the message
// again. The error of that second read reaches the caller only when there is no cached detail to
// fall back on.
Task<Result<EmailDetail>> load_full_message(const MailEnv& env, const Account& account, const std::string& folder,
                                            std::uint32_t uid) {
    // A cached detail whose calendar extras were never recorded is kept as
    // the fallback of a fresh read.
    auto read_cache = [id = account.id, folder, uid](storage::Db& db) {
        return storage::db_get_cached_email(db, id, folder, uid);
    };
    auto reading = on_database(env, std::move(read_cache));
    auto cached = co_await std::move(reading);
    // A failed cache read is an error and ends the call; a message that is just not cached gives
    // an empty optional and goes on to the fresh read.
    if (!cached) co_return std::move(cached).error();
    if (*cached) {
        auto check = [id = account.id, folder, detail = **cached](storage::Db& db) {
            return storage::db_mail_extras_for_email(db, id, folder, detail);
        };
        auto checking = on_database(env, std::move(check));
        auto missing = co_await std::move(checking);
        if (!missing) co_return std::move(missing).error();
        // The check yields true when extras are missing, so false means the cached detail can be
        // returned without a new read.
        if (!*missing) co_return std::move(**cached);
    }
    // Only a starting value: both branches below assign the real outcome.
    Result<EmailDetail> fresh = AppError::message("");
    if (account.protocol == IncomingProtocol::Pop3) {
        // For POP3 the detail is rebuilt inside a database job from what is stored locally, with
        // no server contact; only the detail half of the pair is needed.
        auto work = [id = account.id, folder, uid, denv = env.detail](storage::Db& db) -> Result<EmailDetail> {
            VELTA_ASSIGN_OR_RETURN(auto pair, cached_message_detail(db, id, folder, uid, denv));
            return std::move(pair.first);
        };
        auto local = on_database(env, std::move(work));
        fresh = co_await std::move(local);
    } else {
        auto fetching = fetch_email_message(env, account, folder, uid);
        fresh = co_await std::move(fetching);
    }
    if (fresh) co_return fresh;
    if (*cached) co_return std::move(**cached);
    co_return fresh;
}

// Examines up to kExtraBodiesPerPass messages of one kind that have not been examined yet; later
// calls can take the rest. Without message_ids the listing is not narrowed to particular messages.
Task<Result<Unit>> fetch_extra_bodies(const MailEnv& env, const Account& account, std::string kind,
                                      std::optional<std::vector<std::string>> message_ids) {
    // An empty list differs from an absent one: it asks about no message, so there is nothing to
    // look up.
    if (message_ids && message_ids->empty()) co_return Unit{};
    auto list = [id = account.id, kind, ids = message_ids](storage::Db& db) {
        return storage::db_list_unexamined_by_kind(db, id, kind, ids, kExtraBodiesPerPass);
    };
    auto listing = on_database(env, std::move(list));
    auto work = co_await std::move(listing);
    if (!work) co_return std::move(work).error();
    if (work->empty()) co_return Unit{};
    if (account.protocol == IncomingProtocol::Pop3) {
        // The POP3 bodies are local, so the whole batch runs as one database job and needs no time
        // limit. It saves only the extras, where the IMAP path stores the full detail.
        auto record = [id = account.id, list = std::move(*work), denv = env.detail](storage::Db& db) -> Result<Unit> {
            for (const auto& [folder, uid] : list) {
                auto detail = local_message_detail(db, id, folder, uid, denv);
                if (detail) {
                    VELTA_TRY(storage::db_save_mail_extras(db, id, folder, *detail));
                } else {
                    // A message without a usable local body is still marked, so one bad entry does
                    // not stop the batch.
                    VELTA_TRY(storage::db_mark_mail_examined(db, id, folder, uid));
                }
            }
            return Unit{};
        };
        auto recording = on_database(env, std::move(record));
        co_return co_await std::move(recording);
    }
    // A stalled server must not hold the reader: past the bound the folders
    // not yet read stay unexamined and the caller answers from what is stored.
    auto pass = fetch_imap_extra_bodies(env, account, kind, std::move(*work));
    auto bounded = with_timeout(*env.tls.clock, kExtrasPassLimit, std::move(pass));
    auto done = co_await std::move(bounded);
    if (!done) co_return timed_out(kind);
    co_return std::move(*done);
}

// Sends one mail to one recipient, then files a copy of it: in the local cache for POP3, through
// IMAP for other accounts. Errors before or during the send mean that nothing was filed.
Task<Result<SentCopyOutcome>> send_extra_mail(const MailEnv& env, const Account& account, const LoginSecret& secret,
                                              const std::string& recipient, const std::string& message_id,
                                              std::string raw) {
    // Both addresses are parsed before any connection is made, so a malformed one costs no server
    // contact.
    auto sender = mail::parse_address(account.email);
    if (!sender) co_return AppError::invalid(sender.error().inner());
    auto to = mail::parse_address(recipient);
    if (!to) co_return AppError::invalid(recipient + " : " + to.error().inner());
    mail::SmtpEnvelope envelope;
    envelope.sender = *sender;
    envelope.recipients = {*to};
    // The secret is copied because filing the Sent copy over IMAP needs it again after the send.
    auto sending = mail::smtp_send_message(envelope, message_id, std::move(raw), account, copy_secret(secret), false,
                                           env.smtp);
    auto sent = co_await std::move(sending);
    if (!sent) co_return std::move(sent).error();
    if (account.protocol == IncomingProtocol::Pop3) {
        // The copy is made from the text the send returned, not from the argument, which was moved
        // away above.
        auto copy = [id = account.id, raw = sent->raw](storage::Db& db) -> Result<SentCopyOutcome> {
            return mail::cache_local_sent_copy(db, id, raw);
        };
        auto copying = on_database(env, std::move(copy));
        auto outcome = co_await std::move(copying);
        // The mail has already gone out here, so a copy that could not be stored is reported as
        // the value Failed; an error would look like a mail that was not sent.
        co_return outcome.ok() ? *outcome : SentCopyOutcome::Failed;
    }
    auto filing = imap::imap_copy_to_sent(env.tls, account, secret, message_id, std::move(sent->raw));
    co_return co_await std::move(filing);
}

// Adds one emoji to the account's reactions on a message and returns the updated list. The
// reaction mail carries the account's whole set, not just the new emoji, so the stored set is read
// first.
Task<Result<std::vector<mail::ReactionEntry>>> send_reaction_body(MailEnv env, std::string account_id,
                                                                  std::string folder, std::uint32_t uid,
                                                                  std::string emoji) {
    if (auto checked = check_folder_argument("folder", folder); !checked.ok()) co_return checked.error();
    auto loading = load_account(env, account_id);
    auto account = co_await std::move(loading);
    if (!account) co_return std::move(account).error();
    auto reading = load_full_message(env, *account, folder, uid);
    auto target = co_await std::move(reading);
    if (!target) co_return std::move(target).error();
    const std::string target_id = target->message_id.value_or("");
    auto listing = list_reactions(env, *account, {target_id});
    auto before = co_await std::move(listing);
    if (!before) co_return std::move(before).error();
    std::vector<std::string> set = own_set(*before, account->email);
    std::string added(mail::trim_unicode_space(emoji));
    // An emoji already in the set is not added twice. When a new one exceeds the limit, entries
    // are removed from the front, so the one just added at the back is kept.
    if (std::find(set.begin(), set.end(), added) == set.end()) set.push_back(std::move(added));
    while (set.size() > mail::kMaxReactionEmoji) set.erase(set.begin());
    auto built = mail::build_reaction_mail(*account, *target, set, mail::local_time_now());
    if (!built) co_return std::move(built).error();
    auto asking = env.credentials(*account);
    auto secret = co_await std::move(asking);
    if (!secret) co_return std::move(secret).error();
    // Sending comes before saving, so a failed send leaves the stored reactions unchanged.
    auto sending = send_extra_mail(env, *account, *secret, built->to, built->message_id, std::move(built->raw));
    auto sent = co_await std::move(sending);
    if (!sent) co_return std::move(sent).error();
    auto save = [id = account->id, target_id, set, at = env.tls.clock->unix_seconds()](storage::Db& db) -> Result<Unit> {
        // The id is normalized for storage, while the lookups before and after pass it as the
        // message gave it.
        VELTA_TRY(storage::db_save_sent_reaction(db, id, normalize_message_id(target_id), set, at));
        return Unit{};
    };
    auto saving = on_database(env, std::move(save));
    auto saved = co_await std::move(saving);
    if (!saved) co_return std::move(saved).error();
    // The list is read again so that the answer comes from the stored rows, including the set just
    // saved.
    auto again = list_reactions(env, *account, {target_id});
    co_return co_await std::move(again);
}

Task<Result<std::vector<mail::ReactionEntry>>> message_reactions_body(MailEnv env, std::string account_id,
                                                                      std::vector<std::string> message_ids) {
    auto loading = load_account(env, account_id);
    auto account = co_await std::move(loading);
    if (!account) co_return std::move(account).error();
    // The ids are copied here because the listing below still needs them and takes them by move.
    auto examining = fetch_extra_bodies(env, *account, "reaction", message_ids);
    auto examined = co_await std::move(examining);
    // A failed examination is only logged: an unreachable server must not hide the reactions
    // already stored.
    if (!examined) log::debug(kLog, "réactions non lues : {}", examined.error().text());
    auto listing = list_reactions(env, *account, std::move(message_ids));
    co_return co_await std::move(listing);
}

// Sends the account's answer to an invitation and records it once the mail is out. The returned
// value tells how filing the Sent copy went, not whether the answer was sent; a failed send is an
// error.
Task<Result<SentCopyOutcome>> calendar_respond_body(MailEnv env, std::string account_id, std::string folder,
                                                    std::uint32_t uid, std::string partstat) {
    if (auto checked = check_folder_argument("folder", folder); !checked.ok()) co_return checked.error();
    auto loading = load_account(env, account_id);
    auto account = co_await std::move(loading);
    if (!account) co_return std::move(account).error();
    auto reading = load_full_message(env, *account, folder, uid);
    auto message = co_await std::move(reading);
    if (!message) co_return std::move(message).error();
    auto asking = env.credentials(*account);
    auto secret = co_await std::move(asking);
    if (!secret) co_return std::move(secret).error();
    // This refers into message, which stays in the coroutine frame, so it remains valid across the
    // awaits below.
    const auto& invite = message->calendar;
    // Only a REQUEST that has not been cancelled can be answered; a mail with no calendar part, a
    // REPLY or a cancelled event is refused before anything is sent.
    if (!invite || invite->method != "REQUEST" || invite->cancelled)
        co_return AppError::invalid(std::string(localized("ce message n'est pas une invitation",
                                                          "this message is not an invitation",
                                                          "Diese Nachricht ist keine Einladung")));
    // What is stored is what the reply says: trimmed, upper case.
    const std::string answer = upper_ascii(mail::trim_unicode_space(partstat));
    auto reply = mail::build_calendar_reply(*account, *invite, answer, env.tls.clock->unix_seconds());
    if (!reply)
        co_return AppError::invalid(std::string(localized("réponse impossible : organisateur ou réponse invalide",
                                                          "cannot reply: invalid organizer or answer",
                                                          "Antwort unmöglich: Organisator oder Antwort ungültig")));
    auto sending = send_extra_mail(env, *account, *secret, reply->to, reply->message_id, std::move(reply->raw));
    auto sent = co_await std::move(sending);
    if (!sent) co_return std::move(sent).error();
    // The answer is stored under the event's uid, not the mail's, so calendar_status_body finds it
    // from any mail about the same event.
    auto save = [id = account->id, event = invite->uid, answer, at = env.tls.clock->unix_seconds()](storage::Db& db)
        -> Result<Unit> {
        VELTA_TRY(storage::db_save_calendar_answer(db, id, event, answer, at));
        return Unit{};
    };
    auto saving = on_database(env, std::move(save));
    auto saved = co_await std::move(saving);
    if (!saved) co_return std::move(saved).error();
    // Even the outcome Failed is returned as a success, since the reply was sent and the answer is
    // stored.
    co_return *sent;
}

// Collects the replies to an event, the account's own answer and, for an updated invitation, the
// version before it. All three come from one database job that runs after the attempt to read new
// replies.
Task<Result<InviteStatus>> calendar_status_body(MailEnv env, std::string account_id, std::string event_uid,
                                                std::optional<std::string> folder, std::optional<std::uint32_t> uid) {
    auto loading = load_account(env, account_id);
    auto account = co_await std::move(loading);
    if (!account) co_return std::move(account).error();
    // No message ids are given because replies arrive as separate mails whose ids the caller does
    // not know.
    auto examining = fetch_extra_bodies(env, *account, "calendar-reply", std::nullopt);
    auto examined = co_await std::move(examining);
    if (!examined) log::debug(kLog, "réponses aux invitations non lues : {}", examined.error().text());
    auto work = [id = account->id, event_uid, folder, uid](storage::Db& db) -> Result<InviteStatus> {
        InviteStatus status;
        // The earlier version is looked up only when the caller names the mail on display by both
        // folder and UID; with one missing, previous stays unset.
        if (folder && uid) {
            VELTA_ASSIGN_OR_RETURN(auto cached, storage::db_get_cached_email(db, id, *folder, *uid));
            // The mail must be about the requested event; otherwise the times of another event
            // could appear as its earlier version.
            if (cached && cached->calendar && cached->calendar->uid == event_uid) {
                const CalendarInvite& shown = *cached->calendar;
                // In iCalendar the sequence starts at 0, so such an invitation has no earlier
                // version. For one with sequence 2, a stored request with sequence 1 would fill
                // previous with 1 and its start and end.
                if (shown.method == "REQUEST" && shown.sequence != 0) {
                    VELTA_ASSIGN_OR_RETURN(auto earlier, storage::db_get_calendar_request(db, id, shown));
                    if (earlier) status.previous = InviteVersion{earlier->sequence, earlier->start, earlier->end};
                }
            }
        }
        VELTA_ASSIGN_OR_RETURN(status.replies, storage::db_list_calendar_replies(db, id, event_uid));
        VELTA_ASSIGN_OR_RETURN(status.mine, storage::db_get_calendar_answer(db, id, event_uid));
        return status;
    };
    auto reading = on_database(env, std::move(work));
    co_return co_await std::move(reading);
}

}  // namespace velta::commands

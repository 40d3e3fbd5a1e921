/*
 * Fetches whole messages by UID and turns them into details for the cache or the reader, or hands
 * back their raw bytes. Functions that open their own session go through connect_and_fetch and log
 * out before any parsing; imap_fetch_bodies_on fetches on the caller's session instead. The
 * replies are reduced to RawMessage values, which a closure owns while it builds the details on
 * the blocking pool. Flags come from the same reply as the body, so both describe one moment.
 */
#include "mail/imap/message_fetch.h"

#include "core/ui_language.h"
#include "mail/detail/message_detail.h"
#include "mail/imap/collect.h"
#include "mail/imap/connect.h"
#include "mail/imap/fetch_sections.h"
#include "mail/imap/header_helpers.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "storage/db/mail_cache_reads.h"

namespace velta::imap {

namespace {

// FLAGS is asked for because the details carry the message's state; the raw variant returns bytes
// alone and leaves it out.
constexpr std::string_view kBodyItems = "(UID FLAGS BODY.PEEK[])";
constexpr std::string_view kRawItems = "(UID BODY.PEEK[])";

struct Fetched {
    // Kept alive beside the items so that the caller can log out once the fetch has succeeded.
    // After an error the session is destroyed inside connect_and_fetch instead.
    std::unique_ptr<ImapSession> session;
    std::vector<Response> items;
};

// Connect, SELECT, one UID FETCH and its whole reply. A refusal of the
// FETCH is the class-6 error, never an empty answer.
Task<Result<Fetched>> connect_and_fetch(const tls::ConnectionContext& ctx, const Account& account,
                                        const LoginSecret& secret, const std::string& folder,
                                        const std::vector<std::uint32_t>& uids, std::string_view items) {
    // Both arguments are checked before connecting, so a bad UID list or item list costs no
    // sign-in.
    auto set = SequenceSet::list(uids);
    auto list = FetchItems::parse(items);
    if (!set || !list) co_return to_app_error(ImapError::validate("uid fetch"));
    auto connected = co_await imap_connect(ctx, account, secret);
    if (!connected) co_return std::move(connected).error();
    Fetched out{std::move(*connected), {}};
    // UIDs mean something only within one folder, so the SELECT has to succeed before the UID
    // FETCH.
    auto selected = co_await imap_select(*out.session, MailboxName::wire(folder));
    if (!selected) co_return std::move(selected).error();
    Command cmd("UID FETCH");
    cmd.sequence(*set).fetch_items(*list);
    auto answered = co_await imap_command_collect(*out.session, cmd, KindSet(Kind::Fetch));
    if (!answered) co_return std::move(answered).error();
    out.items = std::move(*answered);
    co_return out;
}


// One message cut loose from its reply: it owns its bytes and flags, so it can move to another
// thread after the reply is gone.
struct RawMessage {
    std::uint32_t uid = 0;
    std::string bytes;
    bool seen = false, flagged = false, answered = false, forwarded = false, mdn_sent = false;
};

// Moves the bytes out instead of copying them, since a message can be large. `bytes` is the string
// body_of found inside `item`, so the item no longer holds its body afterwards. A missing UID
// becomes 0, which build_details has already filtered out.
RawMessage take_message(FetchData& item, std::string& bytes) {
    RawMessage m;
    m.uid = item.uid.value_or(0);
    m.bytes = std::move(bytes);
    m.seen = has_system_flag(item, "\\Seen");
    m.flagged = has_system_flag(item, "\\Flagged");
    const ReplyFlags reply = fetch_reply_flags(item);
    m.answered = reply.answered;
    m.forwarded = reply.forwarded;
    m.mdn_sent = has_mdn_sent_flag(item);
    return m;
}

// An empty section name means the whole message, as BODY[] returns it; a named section such as
// HEADER is passed over. RFC822 data serves as the fallback. The pointer leads into `item` and
// lasts only as long as it does; null means that the reply brought no body, as with a bare flag
// update.
std::string* body_of(FetchData& item) {
    for (auto& s : item.sections)
        if (s.section.empty() && s.data) return &*s.data;
    if (item.rfc822) return &*item.rfc822;
    return nullptr;
}

// Covers only the three flags the detail builders do not take as arguments; seen and flagged are
// passed to them directly.
void set_flags(EmailDetail& d, const RawMessage& m) {
    d.mdn_sent = m.mdn_sent;
    d.meta.answered = m.answered;
    d.meta.forwarded = m.forwarded;
}

}  // namespace

namespace {

// Parsing and the security analysis (gpg) stay off the runtime's workers.
Task<Result<std::vector<EmailDetail>>> build_details(BlockingExecutor blocking, mail::DetailEnv env,
                                                     const std::string& folder, std::vector<Response> items) {
    std::vector<RawMessage> messages;
    messages.reserve(items.size());
    for (Response& r : items) {
        // Without a usable UID the detail could not be tied to a message, and 0 is never a valid
        // UID in IMAP.
        if (!r.fetch.uid || *r.fetch.uid == 0) continue;
        std::string* body = body_of(r.fetch);
        if (!body) continue;
        messages.push_back(take_message(r.fetch, *body));
    }
    // The bodies have already moved into `messages`. Swapping with an empty vector releases the
    // rest of the replies before the slow work starts, which clear() would not promise to do for
    // the vector's own storage.
    std::vector<Response>().swap(items);
    // Named, not a temporary inside co_await (GCC 12 destroys such captures twice).
    auto build = [env = std::move(env), folder, messages = std::move(messages)]() mutable {
        std::vector<EmailDetail> out;
        out.reserve(messages.size());
        for (RawMessage& m : messages) {
            auto d = mail::cache_detail_from_raw(env, m.uid, folder, m.bytes, m.seen, m.flagged);
            // Frees each raw message as soon as it is parsed, so a large batch does not hold all
            // the raw bytes and all the details at once. This is why the closure is mutable.
            std::string().swap(m.bytes);
            // One message that fails to parse is dropped without failing the batch, so the result
            // can be shorter than the UID list.
            if (!d) continue;
            set_flags(*d, m);
            out.push_back(std::move(*d));
        }
        return Result<std::vector<EmailDetail>>(std::move(out));
    };
    co_return co_await run_blocking(blocking, std::move(build));
}

}  // namespace

Task<Result<std::vector<EmailDetail>>> imap_fetch_bodies(const tls::ConnectionContext& ctx, BlockingExecutor blocking,
                                                         mail::DetailEnv env, const Account& account,
                                                         const LoginSecret& secret, const std::string& folder,
                                                         const std::vector<std::uint32_t>& uids) {
    if (uids.empty()) co_return std::vector<EmailDetail>{};
    auto fetched = co_await connect_and_fetch(ctx, account, secret, folder, uids, kBodyItems);
    if (!fetched) co_return std::move(fetched).error();
    // Logging out first means that the connection is not held open while the messages are parsed.
    co_await imap_logout(*fetched->session);
    auto building = build_details(blocking, std::move(env), folder, std::move(fetched->items));
    co_return co_await std::move(building);
}

Task<Result<std::vector<EmailDetail>>> imap_fetch_bodies_on(ImapSession& session, BlockingExecutor blocking,
                                                            mail::DetailEnv env, const std::string& folder,
                                                            const std::vector<std::uint32_t>& uids) {
    if (uids.empty()) co_return std::vector<EmailDetail>{};
    // The folder selected on the session decides which messages these UIDs name; `folder` is only
    // passed on to the details, so the two have to agree.
    auto fetching = imap_uid_fetch(session, uids, kBodyItems);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return std::move(fetched).error();
    auto building = build_details(blocking, std::move(env), folder, std::move(fetched).value());
    co_return co_await std::move(building);
}

Task<Result<EmailDetail>> imap_fetch_message(const tls::ConnectionContext& ctx, BlockingExecutor blocking,
                                             mail::DetailEnv env, const Account& account, const LoginSecret& secret,
                                             const std::string& folder, std::uint32_t uid) {
    const std::vector<std::uint32_t> one(1, uid);
    auto fetched = co_await connect_and_fetch(ctx, account, secret, folder, one, kBodyItems);
    if (!fetched) co_return std::move(fetched).error();
    co_await imap_logout(*fetched->session);
    // Another client's flag change may arrive as a FETCH of its own: only the
    // response for this UID that carries the message counts.
    std::optional<RawMessage> message;
    bool seen_uid = false;
    for (Response& r : fetched->items) {
        // A reply without a UID compares unequal as well and is skipped.
        if (r.fetch.uid != uid) continue;
        // Remembered apart from the body, because a reply may name this UID and bring only flags.
        // The search then goes on to a later reply, and the first one with a body ends it.
        seen_uid = true;
        if (std::string* body = body_of(r.fetch)) {
            message = take_message(r.fetch, *body);
            break;
        }
    }
    if (!message) {
        // Two different failures: no reply named the UID, so the message is not there, or it was
        // named but came without a body. For UID 42 the first reads "message uid=42".
        if (!seen_uid) co_return AppError::not_found("message uid=" + std::to_string(uid));
        co_return AppError::parse(std::string(localized("message sans body", "message without body", "Nachricht ohne Inhalt")));
    }
    // Unlike in the batch, a parse failure goes back to the caller, and the flags are filled in
    // only on success. The closure owns copies of everything it uses, as it runs on another
    // thread.
    auto build = [env = std::move(env), folder, uid, m = std::move(*message)]() {
        auto d = mail::message_detail_from_raw(env, uid, folder, m.bytes, m.seen, m.flagged);
        if (d) set_flags(*d, m);
        return d;
    };
    co_return co_await run_blocking(blocking, std::move(build));
}

Task<Result<std::vector<std::string>>> imap_fetch_raw(const tls::ConnectionContext& ctx, const Account& account,
                                                      const LoginSecret& secret, const std::string& folder,
                                                      const std::vector<std::uint32_t>& uids) {
    if (uids.empty()) co_return std::vector<std::string>{};
    auto fetched = co_await connect_and_fetch(ctx, account, secret, folder, uids, kRawItems);
    if (!fetched) co_return std::move(fetched).error();
    co_await imap_logout(*fetched->session);
    std::vector<std::string> out;
    out.reserve(fetched->items.size());
    // Replies without a body add no entry, so positions in the result need not match positions in
    // `uids`.
    for (Response& r : fetched->items)
        if (std::string* body = body_of(r.fetch)) out.push_back(std::move(*body));
    co_return out;
}

std::set<std::uint32_t> cached_uids_among(storage::Db& db, const Account& account, std::string_view folder,
                                          const std::vector<std::uint32_t>& uids) {
    std::set<std::uint32_t> out;
    auto kinds = storage::db_get_email_kinds(db, account.id, folder, uids);
    if (!kinds) return out;
    // Only the keys matter here: an entry counts as cached whatever its kind. A caller cannot tell
    // a database error from nothing being cached.
    for (const auto& [uid, kind] : *kinds) out.insert(uid);
    return out;
}

}  // namespace velta::imap

/*
 * Answers two questions about an account's outgoing mail: whether its SMTP server offers delivery
 * notifications, and what to do with a message's request for a read receipt. The command
 * coroutines read the arguments, build a MailEnv and leave the work to the *_body coroutines,
 * which need no Invocation. A receipt passes through a fixed order: load the account, send if
 * asked to, mark the message in the database, then set the keyword on an IMAP server. Failures up
 * to the local mark fail the call, while later ones end up in the log.
 */
#include "commands/receipt_commands.h"

#include <ctime>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/email_fetch_commands.h"
#include "commands/responses.h"
#include "core/log.h"
#include "core/ui_language.h"
#include "core/with_timeout.h"
#include "mail/imap/message_fetch.h"
#include "mail/imap/store_flags.h"
#include "mail/outgoing/mailbox.h"
#include "mail/receipts/read_receipt.h"
#include "mail/smtp/dsn_probe.h"
#include "mail/smtp/transport.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/mail_cache_writes.h"

namespace velta::commands {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::commands::receipts";

AppError no_receipt_requested() {
    return AppError::invalid(std::string(localized("ce message ne demande pas d'accusé de lecture",
                                                   "this message does not request a read receipt",
                                                   "Diese Nachricht fordert keine Lesebestätigung an")));
}

// Pairs the clock's UTC seconds with the device's offset from UTC at that moment, so the receipt
// can carry local time. tm_gmtoff is in seconds: 7200 becomes 120 minutes, and -12600 becomes
// -210. If localtime_r fails, the offset keeps its initial value.
mail::ParsedDate local_now(const Clock& clock) {
    mail::ParsedDate now;
    now.unix_seconds = clock.unix_seconds();
    const std::time_t t = static_cast<std::time_t>(now.unix_seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm)) now.offset_minutes = static_cast<std::int32_t>(tm.tm_gmtoff / 60);
    return now;
}

// Finds the message by the cheapest route first: the cached detail, then for POP3 the locally held
// message, or for IMAP a fetch from the server. A database error ends the search at once and does
// not fall through to the network.
Task<Result<EmailDetail>> receipt_message(const MailEnv& env, const Account& account, const MessageRef& msg,
                                          const LoginSecret& secret) {
    auto work = [msg](storage::Db& db) { return storage::db_get_cached_email(db, msg.account_id, msg.folder, msg.uid); };
    auto reading = on_database(env, std::move(work));
    auto cached = co_await std::move(reading);
    if (!cached) co_return std::move(cached).error();
    // Two layers: the Result was checked above, and the optional inside says whether the cache had
    // the message. An empty one is a miss, not an error.
    if (*cached) co_return std::move(**cached);
    if (account.protocol == IncomingProtocol::Pop3) {
        auto local = [msg, denv = env.detail](storage::Db& db) {
            return cached_message_detail(db, msg.account_id, msg.folder, msg.uid, denv);
        };
        auto loading = on_database(env, std::move(local));
        auto detail = co_await std::move(loading);
        if (!detail) co_return std::move(detail).error();
        co_return std::move(detail->first);
    }
    auto fetching = imap::imap_fetch_message(env.tls, env.blocking, env.detail, account, secret, msg.folder, msg.uid);
    co_return co_await std::move(fetching);
}

// Builds the receipt and submits it as a raw message. The steps that can refuse it locally (no
// request, a bad address, transport settings) come before the send, so such an error means that
// nothing has left the device.
Task<Result<Unit>> send_receipt(const MailEnv& env, const Account& account, const MessageRef& msg,
                                const LoginSecret& secret) {
    auto finding = receipt_message(env, account, msg, secret);
    auto detail = co_await std::move(finding);
    if (!detail) co_return std::move(detail).error();
    if (!detail->receipt_to) co_return no_receipt_requested();
    // A reference into detail, which therefore has to stay unmoved until the last use of the
    // address below.
    const std::string& to = *detail->receipt_to;
    auto built = mail::build_read_receipt(account, to, detail->message_id, detail->subject, local_now(*env.tls.clock));
    if (!built.ok()) co_return built.error();
    auto sender = mail::parse_mailbox(account.email);
    if (!sender.ok()) co_return AppError::invalid(sender.error().text());
    auto recipient = mail::parse_mailbox(to);
    if (!recipient.ok()) co_return AppError::invalid(to + " : " + recipient.error().text());
    // The envelope takes the bare addresses from the parsed mailboxes, while build_read_receipt
    // above was given the request's address as it was written.
    mail::SmtpEnvelope envelope{sender->address, {recipient->address}};
    auto transport = mail::smtp_transport(account.smtp_host, account.smtp_port, account.smtp_security, account.email,
                                          copy_secret(secret), account.allow_invalid_certs, env.smtp, account.id);
    if (!transport.ok()) co_return transport.error();
    auto sending = transport->send_raw(envelope, std::move(built).value());
    auto sent = co_await std::move(sending);
    // Shut down before the outcome is examined, so the transport is closed after a failed send as
    // well.
    transport->shutdown();
    if (!sent) co_return std::move(sent).error();
    co_return Unit{};
}

}  // namespace

Task<Result<bool>> smtp_supports_dsn_body(MailEnv env, std::string account_id) {
    auto loading = load_account(env, std::move(account_id));
    auto account = co_await std::move(loading);
    if (!account) co_return std::move(account).error();
    auto asking = env.credentials(*account);
    auto secret = co_await std::move(asking);
    if (!secret) co_return std::move(secret).error();
    auto probing = mail::smtp_supports_dsn(*account, *secret, env.smtp);
    // The result has two layers: an empty optional when the limit ran out, otherwise the probe's
    // own Result<bool>. The two dereferences in the last line remove them in that order.
    auto limited = with_timeout(*env.tls.clock, kDsnProbeLimit, std::move(probing));
    auto outcome = co_await std::move(limited);
    if (!outcome) co_return false;  // the limit: no log line
    if (!outcome->ok()) {
        log::debug(kLog, "extension DSN non vérifiée pour {} : {}", account->email, outcome->error().text());
        co_return false;
    }
    co_return **outcome;
}

// The order matters: a failed send returns before the mark, so the message stays unmarked and the
// request can still be answered. The IMAP keyword comes last because the local mark does not
// depend on it.
Task<Result<Unit>> answer_read_receipt_body(MailEnv env, MessageRef msg, bool send) {
    if (auto checked = check_folder_argument("folder", msg.folder); !checked.ok()) co_return checked.error();
    auto loading = load_account(env, msg.account_id);
    auto account = co_await std::move(loading);
    if (!account) co_return std::move(account).error();
    const bool imap = account->protocol == IncomingProtocol::Imap;
    // Declining needs no secret for a POP3 account: asking for one would
    // fail an account without a stored password and leave it unmarked.
    std::optional<Result<LoginSecret>> secret;
    // An unset secret means that it has not been asked for yet; a set one may hold an error.
    // Sending needs it now, so a missing login fails the call here, before anything is marked.
    if (send) {
        auto asking = env.credentials(*account);
        secret = co_await std::move(asking);
        if (!secret->ok()) co_return secret->error();
        auto sending = send_receipt(env, *account, msg, **secret);
        auto sent = co_await std::move(sending);
        if (!sent) co_return std::move(sent).error();
    }
    auto mark = [msg](storage::Db& db) -> Result<Unit> {
        VELTA_TRY(storage::db_mark_mdn_sent(db, msg.account_id, msg.folder, msg.uid));
        return Unit{};
    };
    auto marking = on_database(env, std::move(mark));
    auto marked = co_await std::move(marking);
    if (!marked) co_return std::move(marked).error();
    if (imap) {
        // Reached unset when an IMAP request is declined. After a send, the secret obtained above
        // is used again and no second lookup is made.
        if (!secret) {
            auto asking = env.credentials(*account);
            secret = co_await std::move(asking);
        }
        const std::string keyword = "$MDNSent";
        // The answer is already recorded in the database, so a missing login now costs just the
        // keyword and the call still succeeds.
        if (!secret->ok()) {
            log::warn(kLog, "mot-clé {} non posé : {}", keyword, secret->error().text());
            co_return Unit{};
        }
        auto storing = imap::imap_store_flags(env.tls, *account, **secret, msg.folder, msg.uid, keyword, true);
        auto stored = co_await std::move(storing);
        if (!stored.ok()) log::warn(kLog, "mot-clé {} non posé : {}", keyword, stored.error().text());
    }
    co_return Unit{};
}

Task<void> smtp_supports_dsn_command(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto id = read_arg_or_answer<std::string>(call, "accountId");
    // read_arg_or_answer has already answered the call when it yields nothing, so returning
    // without a word is right here; a second answer must not follow.
    if (!id) co_return;
    auto task = smtp_supports_dsn_body(mail_env(app, *state), std::move(*id));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> answer_read_receipt(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto msg = read_message_ref(call);
    if (!msg) co_return;
    auto send = read_arg_or_answer<bool>(call, "send");
    if (!send) co_return;
    auto task = answer_read_receipt_body(mail_env(app, *state), std::move(*msg), *send);
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace velta::commands

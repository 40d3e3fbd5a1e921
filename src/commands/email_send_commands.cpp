/*
 * Sends a mail and then does the bookkeeping that follows a successful submission. The handler
 * gathers the arguments into one request. The body then checks paths, loads the account, fetches a
 * forwarded original, builds the message and optionally encrypts it, all before the first SMTP
 * submission. Up to that submission an error means nothing was sent; afterwards, failures are
 * logged, collected or turned into an outcome, so that the remaining steps still run. The id
 * returned with the main copy ties together the blind copies, the receipt records and the Sent
 * copy.
 */
#include "commands/email_send_commands.h"

#include <fmt/format.h>

#include <filesystem>


#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "commands/veltatransfer/package_paths.h"
#include "core/runtime.h"
#include "core/log.h"
#include "core/ui_language.h"
#include "mail/forward_send/forward_attachments.h"
#include "mail/imap/message_fetch.h"
#include "mail/imap/sent_copy.h"
#include "mail/pop3_sync/local_sent_copy.h"
#include "mail/outgoing/outgoing_message.h"
#include "mail/security/outgoing_encryption.h"
#include "mail/smtp/send_message.h"
#include "mail/smtp/send_notices.h"
#include "text/unicode_text.h"
#include "storage/blocking_job.h"
#include "storage/db/contact_text.h"
#include "storage/db/contacts.h"
#include "storage/db/pop3_local.h"
#include "storage/db/delivery.h"
#include "storage/db/receipts.h"

namespace velta::commands {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::commands::email";

AppError original_not_found() {
    return AppError::not_found(std::string(
        localized("message d'origine introuvable", "original message not found", "Originalnachricht nicht gefunden")));
}

// The forwarded message's source: the local store of a POP3 account, else
// its server (peeked, so its \Seen flag stays as it is).
Task<Result<std::string>> forwarded_source(const MailEnv& env, const ForwardSource& fwd) {
    // The account comes from the forward reference, not from the sending account, so a mail can be
    // forwarded from one account through another. The credentials below are likewise those of the
    // source account.
    auto pending_1 = load_account(env, fwd.account_id);
    auto source = co_await std::move(pending_1);
    if (!source) co_return std::move(source).error();
    if (source->protocol == IncomingProtocol::Pop3) {
        auto work = [fwd](storage::Db& db) -> Result<std::optional<storage::Bytes>> {
            return storage::db_get_local_message(db, fwd.account_id, fwd.folder, fwd.uid);
        };
        auto task = on_database(env, std::move(work));
        auto raw = co_await std::move(task);
        if (!raw) co_return std::move(raw).error();
        // Two layers are tested: the Result reports a database failure, while an empty optional
        // inside it means the store has no such message.
        if (!*raw) co_return original_not_found();
        co_return std::string((*raw)->begin(), (*raw)->end());
    }
    auto pending_2 = env.credentials(*source);
    auto secret = co_await std::move(pending_2);
    if (!secret) co_return std::move(secret).error();
    const std::vector<std::uint32_t> uids{fwd.uid};
    auto pending_3 = imap::imap_fetch_raw(env.tls, *source, *secret, fwd.folder, uids);
    auto raw = co_await std::move(pending_3);
    if (!raw) co_return std::move(raw).error();
    // A fetch can succeed and still return nothing for the UID, which is reported as not found.
    // The check also makes `front()` valid on the next line.
    if (raw->empty()) co_return original_not_found();
    co_return std::move(raw->front());
}

// Everything record_after_send needs, held by value so the database job can own a copy independent
// of the request.
struct AfterSend {
    std::string account_id;
    std::vector<storage::Recipient> recipients;
    bool shareable = true;
    bool receipt = false;
    bool delivery = false;
    std::string message_id;
    std::int64_t now = 0;
};

// The address book and the receipt request: failures are logged, the send stands.
Result<Unit> record_after_send(storage::Db& db, const AfterSend& a) {
    // Each of the three records is attempted even when an earlier one fails, and the function
    // returns success in every case. An error seen by its caller therefore comes from running the
    // job itself.
    if (auto r = storage::db_record_sent_contact(db, a.recipients, a.now, a.shareable); !r.ok())
        log::warn(kLog, "contacts non mis à jour après l'envoi : {}", r.error().text());
    if (a.receipt) {
        std::vector<std::string> addresses;
        for (const auto& [address, name] : a.recipients)
            addresses.push_back(mail::unicode_lower(mail::trim_unicode_space(address)));
        if (auto r = storage::db_save_requested_receipt(db, a.account_id, a.message_id, addresses, a.now); !r.ok())
            log::warn(kLog, "demande d'accusé non retenue : {}", r.error().text());
    }
    // Delivery reports are believed only for messages recorded here.
    if (a.delivery) {
        std::vector<std::string> addresses;
        for (const auto& [address, name] : a.recipients) addresses.push_back(address);
        if (auto r = storage::db_save_delivery_request(db, a.account_id, a.message_id, addresses, a.now); !r.ok())
            log::warn(kLog, "demande d'avis de remise non retenue : {}", r.error().text());
    }
    return Unit{};
}

// Files come only from the file dialog: a path the page names by itself is
// refused before anything is read or sent. The dialog's check is lexical, so
// the file read is the normal form that was checked, never a ".." through a
// link the system would follow elsewhere.
Result<> check_attachment_paths(const MailEnv& env, NewEmail& email) {
    // Rewrites the request in place: a path that passes is replaced by its normal form, and later
    // steps read that one. For example, "/out/tmp/../a.pdf" is checked and then stored as
    // "/out/a.pdf". The first refusal ends the loop, and its message quotes the path as it was
    // given.
    for (auto& a : email.attachments) {
        const std::string normal = std::filesystem::path(a.path).lexically_normal().string();
        // An unset callback counts as a refusal, so an environment without one accepts no
        // attachments at all.
        if (env.attachment_allowed && env.attachment_allowed(normal)) {
            a.path = normal;
            continue;
        }
        auto text = localized("lecture pièce jointe {}: {}", "reading attachment {}: {}",
                              "Anhang {} konnte nicht gelesen werden: {}");
        auto reason = localized("fichier non choisi dans la boîte de dialogue", "file not chosen in the file dialog",
                                "Datei nicht im Dateidialog gewählt");
        // fmt::runtime is needed because the format string is picked by language at run time and
        // can't be checked at compile time. Each translation must keep two placeholders, path
        // first and reason second.
        return AppError::invalid(fmt::format(fmt::runtime(text), a.path, reason));
    }
    return ok();
}

}  // namespace

// An error from this coroutine doesn't always mean the mail stayed behind: refused blind copies
// are also reported as an error, after the main copy has gone out. A success can in turn carry a
// Failed outcome, meaning the mail was sent but its Sent copy was not stored.
Task<Result<SentCopyOutcome>> send_email_body(MailEnv env, SendRequest req) {
    if (auto checked = check_attachment_paths(env, req.email); !checked.ok()) co_return checked.error();
    if (req.forward) {
        if (auto checked = check_folder_argument("folder", req.forward->folder); !checked.ok())
            co_return checked.error();
    }
    auto pending_4 = load_account(env, req.account_id);
    auto account = co_await std::move(pending_4);
    if (!account) co_return std::move(account).error();
    auto pending_5 = env.credentials(*account);
    auto secret = co_await std::move(pending_5);
    if (!secret) co_return std::move(secret).error();

    std::vector<mail::ForwardedAttachment> forwarded;
    if (req.forward) {
        auto pending_6 = forwarded_source(env, *req.forward);
        auto raw = co_await std::move(pending_6);
        if (!raw) co_return std::move(raw).error();
        // The limit applies to the whole raw original, before it is turned into attachments; a
        // message of exactly kMaxForwardedBytes still passes.
        if (raw->size() > kMaxForwardedBytes) {
            co_return AppError::invalid(std::string(localized("message d'origine trop gros pour être transféré",
                                                              "original message too large to forward",
                                                              "Originalnachricht zu groß zum Weiterleiten")));
        }
        forwarded = mail::forward_attachments(*raw, req.forward->as_attachment);
    }

    // The attachments are read whole: on the pool, not on the command's strand.
    auto building = run_blocking(env.blocking, [&account, &req, &forwarded] {
        return mail::build_outgoing_message_and_id(*account, req.email, forwarded);
    });
    auto built = co_await std::move(building);
    if (!built) co_return std::move(built).error();

    mail::SentMessage main_copy{built->message_id, std::move(built->raw)};
    mail::SmtpEnvelope main_envelope = std::move(built->envelope);
    // These defaults describe an unencrypted send: one submission with the built envelope and no
    // separate blind copies. Encryption may change both.
    bool main_has_recipients = true;
    std::vector<mail::BccCopy> bcc_copies;
    if (req.encrypt) {
        // Every copy is protected before the first one leaves; a failure sends nothing.
        mail::OutgoingMessage plain{main_envelope, main_copy.envelope_id, main_copy.raw};
        // The address and the mail are copied rather than moved, since `account` and `req.email`
        // are used again for submission and for the address book.
        auto protect = [sender = account->email, email = req.email, plain = std::move(plain), scheme = *req.encrypt,
                        now = env.tls.clock->unix_seconds()](storage::Db& db) {
            return mail::encrypt_outgoing_message(db, sender, email, plain, scheme, mail::GpgHome(), now);
        };
        auto protecting = on_database(env, std::move(protect));
        auto encrypted = co_await std::move(protecting);
        if (!encrypted) co_return std::move(encrypted).error();
        main_copy.raw = std::move(encrypted->raw);
        main_envelope = std::move(encrypted->envelope);
        main_has_recipients = encrypted->main_has_recipients;
        bcc_copies = std::move(encrypted->bcc_copies);
    }

    std::optional<mail::SentMessage> sent;
    // With encryption, a mail addressed only to Bcc may leave the main copy without recipients. It
    // is then not submitted, but it still supplies the id and the raw text for the steps below.
    if (main_has_recipients) {
        auto pending_7 = mail::smtp_send_message(std::move(main_envelope), main_copy.envelope_id,
                                                 std::move(main_copy.raw), *account, copy_secret(*secret),
                                                 req.email.request_delivery_notification, env.smtp);
        auto submitted = co_await std::move(pending_7);
        // A refused main copy ends the send here: no blind copy is tried and nothing is recorded.
        if (!submitted) co_return std::move(submitted).error();
        sent = std::move(*submitted);
    } else {
        // Only blind copies: the main copy, readable by the sender, is kept as the sent copy.
        sent = std::move(main_copy);
    }
    // The main copy is out: a refused blind copy must not hide that, nor skip
    // the address book, the receipt request or the Sent copy.
    std::vector<mail::BccRefusal> refused;
    for (auto& copy : bcc_copies) {
        // Blind copies go out one at a time under the main copy's id. A refusal is noted with its
        // address and the loop goes on, so if the second of three fails, the third is still
        // submitted.
        auto pending_bcc = mail::smtp_send_message(std::move(copy.envelope), sent->envelope_id, std::move(copy.raw),
                                                   *account, copy_secret(*secret),
                                                   req.email.request_delivery_notification, env.smtp);
        auto submitted = co_await std::move(pending_bcc);
        if (!submitted) refused.push_back({copy.address, submitted.error().text()});
    }

    AfterSend after;
    after.account_id = account->id;
    // To, Cc and Bcc are all recorded, taken from the original request rather than from the
    // envelopes, which encryption may have split. Recipients whose blind copy was refused are
    // included too.
    for (const auto* list : {&req.email.to, &req.email.cc, &req.email.bcc})
        for (const auto& text : *list) after.recipients.push_back(storage::split_display_address(text));
    // False only when the account both signs in with OAuth and has "google" as its provider; a
    // Google account using another sign-in method stays shareable.
    after.shareable = !(account->auth_method == AuthMethod::Oauth && account->provider == "google");
    after.receipt = req.email.request_read_receipt;
    after.delivery = req.email.request_delivery_notification;
    after.message_id = sent->envelope_id;
    after.now = env.tls.clock->unix_seconds();
    auto record = [after](storage::Db& db) { return record_after_send(db, after); };
    auto recording = on_database(env, std::move(record));
    if (auto r = co_await std::move(recording); !r.ok())
        log::warn(kLog, "contacts non mis à jour après l'envoi : {}", r.error().text());

    if (account->protocol == IncomingProtocol::Pop3) {
        // A POP3 account keeps its Sent copy in the local store. The text is copied into the job
        // here, whereas the IMAP path below can move it because nothing reads it afterwards.
        auto copy = [id = account->id, raw = sent->raw](storage::Db& db) -> Result<SentCopyOutcome> {
            return mail::cache_local_sent_copy(db, id, raw);
        };
        auto copying = on_database(env, std::move(copy));
        auto outcome = co_await std::move(copying);
        // Announced whatever became of the copy.
        env.inbox_changed(account->id);
        // The mail went out even so: the Sent copy and the bookkeeping above are done.
        if (!refused.empty()) co_return AppError::message(mail::partial_bcc_message(refused));
        // A failed local copy becomes an outcome instead of an error, because an error would make
        // a delivered mail look unsent.
        co_return outcome.ok() ? *outcome : SentCopyOutcome::Failed;
    }
    auto pending_8 = imap::imap_copy_to_sent(env.tls, *account, *secret, sent->envelope_id, std::move(sent->raw));
    auto filed = co_await std::move(pending_8);
    // Refused blind copies take precedence over the result of filing, which is dropped in that
    // case. The check comes after the copy so that a refusal doesn't prevent filing.
    if (!refused.empty()) co_return AppError::message(mail::partial_bcc_message(refused));
    co_return filed;
}

Task<void> send_email(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    SendRequest req;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto email = read_arg_or_answer<NewEmail>(call, "email");
    if (!email) co_return;
    // Two optionals are nested here and for "encrypt": the outer one is empty when the argument
    // couldn't be read, the inner one when no forward was asked for. Only the first ends the
    // command.
    auto forward = read_arg_or_answer<std::optional<ForwardSource>>(call, "forward");
    if (!forward) co_return;
    auto encrypt = read_arg_or_answer<std::optional<Scheme>>(call, "encrypt");
    if (!encrypt) co_return;
    req.account_id = std::move(*account_id);
    req.email = std::move(*email);
    req.forward = std::move(*forward);
    req.encrypt = *encrypt;
    // Packages made for this mail wait in the outgoing folder until it is sent.
    std::vector<std::string> sent_packages;
    // The list is built now because `req` is moved into the body below. Attachments outside the
    // outgoing folder are left out, so the user's own files are never deleted.
    for (const auto& a : req.email.attachments)
        if (lies_in_folder(app.outgoing_transfers_dir(), a.path))
            sent_packages.push_back(std::filesystem::path(a.path).lexically_normal().string());
    auto task = send_email_body(mail_env(app, *state), std::move(req));
    auto outcome = co_await std::move(task);
    // Packages are removed only on success. Any error keeps them, including one for refused blind
    // copies, so they remain available for another attempt. A Failed Sent copy still counts as
    // success and lets them go.
    if (outcome.ok() && !sent_packages.empty()) {
        auto removal = [files = std::move(sent_packages)]() -> Result<Unit> {
            for (const auto& f : files) {
                std::error_code ec;
                // The error_code overload doesn't throw on a filesystem error, so a file that
                // can't be removed doesn't stop the others or alter the reply for a mail already
                // sent.
                std::filesystem::remove(f, ec);
            }
            return Unit{};
        };
        auto removing = storage::run_blocking_job(app.blocking(), std::move(removal));
        (void)co_await std::move(removing);
    }
    answer(call.resolver, outcome);
}

}  // namespace velta::commands

#include "veltatransfer/autoverify/autoverify_task.h"

#include "core/log.h"
#include "core/runtime.h"
#include "core/with_timeout.h"
#include "mail/imap/collect.h"
#include "mail/imap/command.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "veltatransfer/autoverify/pending_request.h"
#include "veltatransfer/autoverify/scan_folders.h"
#include "veltatransfer/autoverify/verification_scan.h"

namespace velta::autoverify {

namespace {

constexpr std::string_view kTaskLog = "velta_mails_lib::veltatransfer::autoverify";

struct Connection {
    std::unique_ptr<imap::ImapSession> session;
    ScanFolders folders;
};

enum class VerifyClass { AlreadyVerified, WrongCode, ConnectionFailed, Other };

// Decided on the service's code and on whether a reply came at all, never
// on the text, whose language may have changed since it was built.
VerifyClass classify_verify_failure(const veltatransfer::DirectoryFailure& f) {
    if (f.code == "already_verified") return VerifyClass::AlreadyVerified;
    if (f.code == "bad_token") return VerifyClass::WrongCode;
    if (f.before_reply) return VerifyClass::ConnectionFailed;
    return VerifyClass::Other;
}

Task<Result<std::unique_ptr<imap::ImapSession>>> connect_step(const AutoverifyEnv& env, Account account) {
    co_return co_await env.connect(std::move(account));
}

Task<Result<std::vector<imap::Response>>> list_step(imap::ImapSession& s) {
    imap::Command list("LIST");
    list.quoted("").keyword("*");
    co_return co_await imap::imap_command_collect(s, list, imap::KindSet(imap::Kind::List));
}

Task<Result<Connection>> open_connection(const AutoverifyEnv& env, const Account& account) {
    auto connect = connect_step(env, account);
    auto connecting = with_timeout(*env.clock, kImapStepLimit, std::move(connect));
    auto connected = co_await std::move(connecting);
    if (!connected) co_return step_time_limit_error();
    if (!connected->ok()) co_return connected->error();
    Connection c{std::move(*connected).value(), {}};
    auto list = list_step(*c.session);
    auto listing = with_timeout(*env.clock, kImapStepLimit, std::move(list));
    auto listed = co_await std::move(listing);
    if (!listed) co_return step_time_limit_error();
    if (!listed->ok()) co_return listed->error();
    std::vector<imap::ListEntry> entries;
    for (auto& r : **listed)
        if (r.kind == imap::Response::Kind::List) entries.push_back(std::move(r.list));
    c.folders = scan_folders_from_list(entries);
    co_return c;
}

Task<Result<std::optional<FoundCode>>> scan_step(ScanSession s, const ScanRequest& request, const ScanFolders& folders,
                                                 bool wide, std::int64_t now) {
    co_return co_await scan_verification_mail(s, request, folders.primary, folders.secondary, wide, now);
}

Task<veltatransfer::DirectoryResult<VerifyResult>> submit_step(const AutoverifyEnv& env, std::string base,
                                                                std::string email, std::string code) {
    co_return co_await env.submit(std::move(base), std::move(email), std::move(code));
}

Task<Result<std::vector<imap::Response>>> mark_seen_step(imap::ImapSession& s, std::string folder, std::uint32_t uid) {
    const imap::MailboxName name = imap::MailboxName::wire(folder);
    auto selecting = imap::imap_select(s, name);
    auto selected = co_await std::move(selecting);
    if (!selected.ok()) co_return selected.error();
    auto flags = imap::FlagList::parse("\\Seen");
    imap::Command store("UID STORE");
    store.sequence(imap::SequenceSet::of(uid)).keyword("+FLAGS").flags(*flags);
    co_return co_await imap::imap_command_collect(s, store, imap::KindSet(imap::Kind::Fetch));
}

Task<void> logout_step(imap::ImapSession& s) { co_await imap::imap_logout(s); }

Task<void> close_connection(const AutoverifyEnv& env, std::optional<Connection>& c) {
    if (!c) co_return;
    if (c->session->usable()) {
        auto step = logout_step(*c->session);
        auto limited = with_timeout(*env.clock, kImapStepLimit, std::move(step));
        co_await std::move(limited);
    }
    c.reset();
}

// The stored requests change on the blocking pool: their lock (and the
// refused codes' set lock, held across a save) is never held on a runtime
// thread while the store is written.
template <class F>
Task<void> on_pending_store(const AutoverifyEnv& env, F change) {
    auto waiting = env.gate->wait_for_database_async();
    auto db = co_await std::move(waiting);
    if (!db.ok()) co_return;
    auto job = [db = std::move(db).value(), change = std::move(change)] { change(*db); };
    auto changing = run_blocking(env.blocking, std::move(job));
    co_await std::move(changing);
}

// Leaves the registry, and the stored request with it, only while this
// task is still its address's current one.
Task<void> leave(const AutoverifyEnv& env, const AutoverifyRequest& r) {
    if (!leave_autoverify_registry(r.email, r.generation)) co_return;
    auto remove = [email = r.email](storage::Db& db) { remove_pending_autoverify(db, email); };
    auto removing = on_pending_store(env, std::move(remove));
    co_await std::move(removing);
}

}  // namespace

Task<void> autoverify_task(std::shared_ptr<const AutoverifyEnv> env_ptr, AutoverifyRequest r) {
    const AutoverifyEnv& env = *env_ptr;
    Clock& clock = *env.clock;
    const std::int64_t end = r.requested_at + kRequestLifetime;
    {
        auto db = co_await env.gate->wait_for_database_async();
        if (!db.ok()) {
            log::warn(kTaskLog, "vérification auto de {} : base indisponible ({})", r.email, db.error().text());
            co_await leave(env, r);
            co_return;
        }
    }
    const ScanRequest scan_request{r.email, r.sender, r.requested_at, r.nonce, r.tried};
    std::optional<Connection> connection;
    std::uint32_t attempts = 0;
    std::optional<std::pair<bool, std::optional<std::string>>> outcome;  // verified, error

    for (;;) {
        const std::int64_t now = clock.unix_seconds();
        if (now - r.requested_at > kRequestLifetime - 1 || r.token.is_cancelled()) break;
        bool wait = true;
        if (!connection) {
            auto opened = co_await open_connection(env, r.account);
            if (opened.ok()) {
                connection = std::move(opened).value();
            } else {
                log::warn(kTaskLog, "vérification auto de {} : boîte injoignable ({})", r.email, opened.error().text());
            }
        }
        if (connection) {
            const bool wide = attempts % kWideRoundEvery == 0;
            auto scan = scan_step(ScanSession{*connection->session, clock}, scan_request, connection->folders, wide, now);
            auto scanning = with_timeout(clock, std::chrono::seconds(end - now), std::move(scan));
            auto scanned = co_await std::move(scanning);
            if (!scanned) break;  // the request's end came inside the round
            if (!scanned->ok()) {
                log::warn(kTaskLog, "vérification auto de {} : lecture impossible ({})", r.email,
                          scanned->error().text());
                connection.reset();  // dropped without LOGOUT: the next round connects again
            } else if (auto& found = **scanned) {
                log::info(kTaskLog, "vérification auto de {} : code trouvé dans {} ({})", r.email, found->folder,
                          found->source == FoundCode::Source::Header ? "en-tête" : "objet ou corps");
                auto submit = submit_step(env, r.base_url, r.email, found->code);
                auto submitting = with_timeout(clock, kSubmitLimit, std::move(submit));
                auto submitted = co_await std::move(submitting);
                VerifyClass cls = VerifyClass::ConnectionFailed;
                std::string failure_text;
                bool accepted = false;
                if (submitted) {
                    if (submitted->ok()) {
                        accepted = true;
                    } else {
                        cls = classify_verify_failure(submitted->failure());
                        failure_text = submitted->failure().message;
                    }
                }
                if (accepted || cls == VerifyClass::AlreadyVerified) {
                    log::info(kTaskLog, "vérification auto de {} : adresse vérifiée", r.email);
                    auto marking = mark_seen_step(*connection->session, found->folder, found->uid);
                    auto limited = with_timeout(clock, kImapStepLimit, std::move(marking));
                    co_await std::move(limited);
                    outcome = std::pair{true, std::optional<std::string>{}};
                    break;
                }
                if (cls == VerifyClass::WrongCode) {
                    log::info(kTaskLog, "vérification auto de {} : code refusé, on attend le suivant", r.email);
                    r.tried->add(found->code);
                    auto save = [email = r.email, tried = r.tried](storage::Db& db) {
                        save_autoverify_tried(db, email, *tried);
                    };
                    auto saving = on_pending_store(env, std::move(save));
                    co_await std::move(saving);
                    wait = false;
                } else if (cls == VerifyClass::Other) {
                    outcome = std::pair{false, std::optional<std::string>(failure_text)};
                    break;
                }
            }
        }
        if (!wait) continue;
        ++attempts;
        const auto delay = now - r.requested_at < kQuickRoundsFor ? kQuickDelay : kSlowDelay;
        auto cancel_wait = r.token.cancelled();
        auto waiting = with_timeout(clock, delay, std::move(cancel_wait));
        const bool cancelled = co_await std::move(waiting);
        if (cancelled) break;
    }

    co_await close_connection(env, connection);
    if (outcome) {
        if (env.report) env.report(r.email, outcome->first, outcome->second);
    } else {
        log::info(kTaskLog, "vérification auto de {} : abandon (expirée ou remplacée)", r.email);
    }
    co_await leave(env, r);
}

}  // namespace velta::autoverify

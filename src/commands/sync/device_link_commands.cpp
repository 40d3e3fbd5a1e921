/*
 * Links another device through the mail service, with commands for both sides. On the sending
 * device link_start creates a link, link_check shows a code for the joining device's keys and
 * remembers them, and link_send seals the bundle to exactly those keys. On the joining device
 * link_join makes a key pair and parks it, and link_poll fetches, opens and applies what was
 * delivered. The remembered keys and the parked join are state shared between calls, so link_check
 * must come before link_send and link_join before link_poll.
 */
#include "commands/sync/device_link_commands.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <set>
#include <vector>

#include "api/api_settings.h"
#include "app/account_change_locks.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/events.h"
#include "commands/responses.h"
#include "commands/veltatransfer/directory_call.h"
#include "core/base64.h"
#include "core/ui_language.h"
#include "http/url.h"
#include "json/convert.h"
#include "records/sync_helpers.h"
#include "storage/blocking_job.h"
#include "sync/sync_notify.h"
#include "sync_service/link/checked_link_keys.h"
#include "sync_service/link/device_bundle.h"
#include "sync_service/link/link_calls.h"
#include "sync_service/link/link_input.h"
#include "sync_service/link/link_qr.h"
#include "sync_service/link/pending_join.h"
#include "veltatransfer/directory/link_status.h"
#include "veltatransfer/pairing/pairing_code.h"
#include "veltatransfer/pairing/pairing_seal.h"
#include "core/credential_store.h"

namespace velta::sync {

namespace {

using commands::answer_error;
using commands::answer_null;
using commands::answer_value;
using commands::DirectoryCall;
using commands::DirectoryCommand;
using commands::open_directory_command;
using commands::read_arg_or_answer;

// A text holding every secret of the bundle: overwritten before it goes.
class WipedText {
public:
    WipedText() = default;
    explicit WipedText(std::string text) : text_(std::move(text)) {}
    // Neither copied nor assigned: assignment would replace the held text without the overwriting
    // that the destructor does.
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() {
        // OPENSSL_cleanse and not memset, because a compiler may drop a plain memset on memory
        // that is about to be freed.
        if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
    }
    // A view into the held text, valid only while this object lives.
    std::span<const std::uint8_t> bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()};
    }

private:
    std::string text_;
};

// The bundle as a value whose secrets are overwritten when it goes.
struct WipedBundle {
    DeviceBundle bundle;
    WipedBundle() = default;
    explicit WipedBundle(DeviceBundle b) : bundle(std::move(b)) {}
    // The source keeps its own destructor, which still wipes whatever the move left behind in it.
    WipedBundle(WipedBundle&& o) noexcept : bundle(std::move(o.bundle)) {}
    WipedBundle(const WipedBundle&) = delete;
    ~WipedBundle() { wipe_device_bundle(bundle); }
};

// For a link that carries no keys yet or whose status is not "joined".
AppError no_device_waiting() {
    return AppError::invalid(std::string(localized("aucun appareil n'attend sur cette liaison (expirée ou déjà servie)",
                                                   "no device is waiting on this link (expired or already used)",
                                                   "Kein Gerät wartet auf diese Verknüpfung (abgelaufen oder bereits "
                                                   "verwendet)")));
}

// For keys at the service that differ from the ones remembered by link_check.
AppError keys_changed_since_check() {
    return AppError::invalid(std::string(
        localized("les clés de l'autre appareil ont changé depuis la vérification : recommencez",
                  "the other device's keys changed after the check: start again",
                  "Die Schlüssel des anderen Geräts haben sich nach der Prüfung geändert: Beginnen Sie erneut")));
}

// The checked keys live in memory only: after a restart, or for a link
// this run never checked, the user compares the codes again first.
AppError link_not_checked_here() {
    return AppError::invalid(std::string(
        localized("la liaison doit être vérifiée à nouveau sur cet appareil : comparez les codes",
                  "the link must be checked again on this device: compare the codes",
                  "Die Verknüpfung muss auf diesem Gerät erneut geprüft werden: Vergleichen Sie die Codes")));
}

// The text starts with "foreign_service:" in all three languages, so a caller can recognise this
// case whatever the language. fmt::runtime is needed because the format string is chosen at run
// time.
AppError foreign_service(std::string_view host) {
    return AppError::message(fmt::format(fmt::runtime(localized("foreign_service: {} : ce lien vient d'un autre service",
                                                                "foreign_service: {}: this link comes from another service",
                                                                "foreign_service: {}: Dieser Link stammt von einem "
                                                                "anderen Dienst")),
                                         host));
}

// For a poll that finds no parked join in this process.
AppError no_link_in_progress() {
    return AppError::invalid(std::string(localized("aucune liaison en cours sur cet appareil",
                                                   "no link in progress on this device",
                                                   "Keine laufende Verknüpfung auf diesem Gerät")));
}

std::string builtin_api_base() { return api::default_api_base_url(); }

// The opening of the commands on one link: "linkId" is their argument.
Task<std::optional<DirectoryCommand>> open_link_command(app::AppHandle& app, platform::Invocation& call) {
    // Passes the task on without being a coroutine itself. Only one text is asked for, so the link
    // id is texts[0].
    return open_directory_command(app, call, {.texts = {"linkId"}});
}

struct LinkAtService {
    DirectoryCommand opened;
    LinkStatus status;
    // Refers into the opened command, so it must not be used after this object is moved from or
    // gone.
    const std::string& link_id() const { return opened.texts[0]; }
};

// The link's state at the service after the opening; nullopt once the call
// has been answered.
Task<std::optional<LinkAtService>> link_status_or_answer(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_link_command(app, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::nullopt;
    // Reads its settings and link id out of the opened command, which is why that is moved into
    // the result only after the fetch has finished.
    auto fetching = veltatransfer::link_fetch_status(opened->dir.ctx, opened->dir.config, opened->texts[0]);
    auto status = co_await std::move(fetching);
    if (!status.ok()) {
        answer_error(call.resolver, status.failure().error());
        co_return std::nullopt;
    }
    co_return LinkAtService{std::move(*opened), std::move(status).value()};
}

}  // namespace

Task<void> link_start(app::AppHandle& app, platform::Invocation& call) {
    // Asks for no arguments; a missing result means the call is already answered.
    auto opening = open_directory_command(app, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    const DirectoryCall& dir = opened->dir;
    auto creating = link_create(dir.ctx, dir.config);
    auto created = co_await std::move(creating);
    if (!created.ok()) co_return answer_error(call.resolver, created.failure().error());
    // Without its trailing slashes, however the base was stored.
    const std::string deep_link =
        veltatransfer::device_link_deep_link(created->link_id, dir.config.api_base_url(), builtin_api_base());
    auto qr = qr_png_data_uri(deep_link);
    if (!qr.ok()) co_return answer_error(call.resolver, qr.error());
    // The answer offers two ways in: the picture holds the deep link for scanning, and the code
    // can be typed. link_join accepts either form as its input.
    answer_value(call.resolver, DeviceLinkStart{created->link_id, created->code, std::move(qr).value(),
                                                created->expires_at});
}

Task<void> link_check(app::AppHandle& app, platform::Invocation& call) {
    auto fetching = link_status_or_answer(app, call);
    auto link = co_await std::move(fetching);
    if (!link) co_return;
    const LinkStatus& status = link->status;
    DeviceLinkCheck check{status.status, std::nullopt};
    // Until a device has joined there are no keys, and the answer holds the status alone.
    if (status.eph_pub) {
        // The code is computed here from the keys themselves, not taken from the service, so
        // comparing it with the other screen checks the keys. Keys that give no code are answered
        // as an error and are not remembered.
        auto code = transfer::pairing_code_from_b64(*status.eph_pub);
        if (!code.ok()) co_return answer_error(call.resolver, code.error());
        check.verification = std::move(code).value();
        // Only the keys whose code the user is shown may receive the bundle.
        checked_link_keys().remember(link->link_id(), *status.eph_pub);
    }
    answer_value(call.resolver, check);
}

Task<void> link_cancel(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_link_command(app, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    const std::string& link_id = opened->texts[0];
    // Forgotten before the request goes out: even if the service refuses or cannot be reached,
    // link_send will not serve this link until it is checked again.
    checked_link_keys().forget(link_id);
    auto cancelling = link_cancel_request(opened->dir.ctx, opened->dir.config, link_id);
    auto cancelled = co_await std::move(cancelling);
    if (!cancelled.ok()) co_return answer_error(call.resolver, cancelled.failure().error());
    answer_null(call.resolver);
}

Task<void> link_join(app::AppHandle& app, platform::Invocation& call) {
    // The outer optional tells whether the argument was read without error, the inner one whether
    // it was sent. A call without acceptService gives a set outer value holding nullopt, which
    // counts as false below.
    std::optional<std::optional<bool>> accept_service;
    // The hook writes to a local by reference, which works because the opening is awaited in this
    // same frame. Returning false stops the opening after the argument helper has answered.
    auto opening = open_directory_command(app, call, {.texts = {"input"}, .then = [&] {
                                              accept_service =
                                                  read_arg_or_answer<std::optional<bool>>(call, "acceptService");
                                              return accept_service.has_value();
                                          }});
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    const LinkInput input = parse_link_input(opened->texts[0]);
    const DirectoryCall& dir = opened->dir;

    // Starts as this device's own service and is replaced only if the input names another address.
    std::string api_base = dir.config.api_base;
    if (input.api_base) {
        // A crafted link must not point this device's account and sync at
        // another host unseen: the user confirms a foreign service first.
        auto allowed = api::normalize_service_url(*input.api_base, api::ServiceUrl::MailApi);
        if (!allowed.ok()) co_return answer_error(call.resolver, allowed.error());
        // Compared in normalized form, so mere spelling differences do not ask for consent. For a
        // link to another service, acceptService absent or false ends here with an error naming
        // the host, before a request is made or a key generated.
        if (*allowed != dir.config.api_base_url() && !accept_service->value_or(false)) {
            auto parts = http::parse_url(*allowed);
            co_return answer_error(call.resolver, foreign_service(parts ? parts->host : *allowed));
        }
        api_base = *input.api_base;
    }
    std::string link_id;
    // A link that carries its id needs no lookup. A typed code is first exchanged for the id at
    // the chosen service, and input with neither is refused as an empty code.
    if (input.link_id) {
        link_id = *input.link_id;
    } else {
        if (!input.code)
            co_return answer_error(call.resolver,
                                   AppError::invalid(std::string(localized("code vide", "empty code", "Leerer Code"))));
        auto resolving = link_resolve(dir.ctx, api_base, *input.code);
        auto resolved = co_await std::move(resolving);
        if (!resolved.ok()) co_return answer_error(call.resolver, resolved.failure().error());
        link_id = std::move(resolved).value();
    }
    // Wiped with the pair on every way out that does not keep it.
    transfer::KemKeyPair keys = transfer::pqc_generate_kem_keys();
    // Only the two public keys, base64 encoded, are sent; the private halves stay on this device.
    EphPub eph{base64_encode(keys.public_keys.x25519), base64_encode(keys.public_keys.mlkem768)};
    auto joining = link_join_request(dir.ctx, api_base, link_id, std::move(eph));
    auto joined = co_await std::move(joining);
    if (!joined.ok()) co_return answer_error(call.resolver, joined.failure().error());
    // Made from the same two public keys that link_check gets back from the service. If they
    // arrive unchanged, both devices show the same code.
    const std::string code = transfer::pairing_code(keys.public_keys.x25519, keys.public_keys.mlkem768);
    // Parked only after the service accepted the join. link_poll needs all four parts: the service
    // address, the link id, the join secret for fetching the result, and the private keys for
    // opening it.
    pending_join_slot().put(PendingJoin{std::move(api_base), std::move(link_id), std::move(joined).value(),
                                        transfer::PairingSecrets::of(keys)});
    answer_value(call.resolver, code);
}

Task<void> link_send(app::AppHandle& app, platform::Invocation& call) {
    auto fetching = link_status_or_answer(app, call);
    auto link = co_await std::move(fetching);
    if (!link) co_return;
    const DirectoryCall& dir = link->opened.dir;
    const std::string& link_id = link->link_id();
    const LinkStatus& status = link->status;
    // Checked against a status fetched just now, so a link that has expired or been served since
    // the last check is refused before any secret is read.
    if (!status.eph_pub || status.status != "joined") co_return answer_error(call.resolver, no_device_waiting());
    const auto checked = checked_link_keys().find(link_id);
    if (!checked) co_return answer_error(call.resolver, link_not_checked_here());
    // The user approved the remembered keys, not whatever the service returns now. If the two
    // differ, nothing is built or sent.
    if (*checked != *status.eph_pub) co_return answer_error(call.resolver, keys_changed_since_check());

    // Reading the database and the credential store happens on the blocking pool. A missing store
    // is returned as an ordinary error and answered below.
    auto job = [db = dir.db, store = link->opened.state->credentials(),
                base = dir.config.directory_base]() -> Result<std::shared_ptr<WipedBundle>> {
        if (!store) return no_credential_store();
        VELTA_ASSIGN_OR_RETURN(auto bundle, build_device_bundle(*db, *store, base));
        // WipedBundle cannot be copied, so it is handed over by pointer, which also lets the code
        // below drop it at a chosen moment.
        return std::make_shared<WipedBundle>(std::move(bundle));
    };
    auto building = storage::run_blocking_job(app.blocking(), std::move(job));
    auto built = co_await std::move(building);
    if (!built.ok()) co_return answer_error(call.resolver, built.error());
    // Declared outside the block so that the sealed form outlives the plain text. The empty error
    // is just a starting value, replaced by the sealing result.
    Result<Envelope> sealed = AppError::message("");
    {
        WipedText text(json::to_text((*built)->bundle));
        // Once the text exists the bundle is no longer needed. Dropping the last reference runs
        // its destructor, which wipes the secrets before the sealing starts; the text itself is
        // wiped at the closing brace.
        built.value().reset();
        // Sealed to the remembered keys, which the comparison above has shown to equal the
        // service's.
        sealed = transfer::pairing_seal(text.bytes(), *checked);
    }
    if (!sealed.ok()) co_return answer_error(call.resolver, sealed.error());
    auto delivering = link_deliver(dir.ctx, dir.config, link_id, std::move(sealed).value());
    auto delivered = co_await std::move(delivering);
    if (!delivered.ok()) co_return answer_error(call.resolver, delivered.failure().error());
    // Only after a successful delivery: a failed one can be sent again without comparing codes
    // anew, while another send after success needs a new check.
    checked_link_keys().forget(link_id);
    answer_null(call.resolver);
}

Task<void> link_poll(app::AppHandle& app, platform::Invocation& call) {
    std::optional<PendingJoinAddress> address;
    auto opening = open_directory_command(app, call, {.then = [&] {
                                              // Only looks at the parked join and leaves it in
                                              // place, so polls that come too early do not use it
                                              // up.
                                              address = pending_join_slot().peek();
                                              if (!address)
                                                  answer_error(call.resolver, no_link_in_progress());
                                              return address.has_value();
                                          }});
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    app::AppState* state = opened->state;
    const DirectoryCall& dir = opened->dir;
    auto fetching = link_fetch_result(dir.ctx, address->api_base, address->link_id, address->join_secret);
    auto result = co_await std::move(fetching);
    if (!result.ok()) co_return answer_error(call.resolver, result.failure().error());
    // Any other status is answered with null, meaning not yet; the join stays parked for the next
    // poll.
    if (result->status != "delivered") co_return answer_null(call.resolver);
    // Both values are dereferenced further down, so a delivery lacking either one is refused while
    // the join is still parked.
    if (!result->sealed || !result->session_token)
        co_return answer_error(call.resolver,
                               AppError::parse(std::string(localized("liaison livrée incomplète",
                                                                     "delivered link incomplete",
                                                                     "Übermittelte Verknüpfung unvollständig"))));
    // Claims the join. Another poll may have taken it while this one was waiting for the service;
    // the later one finds the slot empty and stops, so a bundle is not applied by both.
    auto taken = pending_join_slot().take();
    if (!taken)
        co_return answer_error(call.resolver, AppError::invalid(std::string(localized(
                                                  "liaison déjà traitée", "link already processed",
                                                  "Verknüpfung bereits verarbeitet"))));
    PendingJoin join = std::move(*taken);

    auto keys = join.keys.key_pair();
    if (!keys.ok()) co_return answer_error(call.resolver, keys.error());
    // Opens the envelope with the private keys made in link_join. On failure the join goes back
    // into the slot, so that a later poll can try again.
    auto opened_bundle = transfer::pairing_open(*result->sealed, *keys);
    if (!opened_bundle.ok()) {
        pending_join_slot().put_back(std::move(join));
        co_return answer_error(call.resolver, opened_bundle.error());
    }
    WipedBundle bundle;
    {
        const auto bytes = opened_bundle->bytes();
        auto parsed = json::from_text<DeviceBundle>(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        // The decrypted bytes are wiped straight after parsing, before the outcome is looked at,
        // so the error path is covered too.
        opened_bundle->wipe();
        if (!parsed.ok()) {
            pending_join_slot().put_back(std::move(join));
            co_return answer_error(call.resolver,
                                   AppError::parse(fmt::format(fmt::runtime(localized("contenu de liaison : {}",
                                                                                      "link content: {}",
                                                                                      "Inhalt der Verknüpfung: {}")),
                                                               parsed.error().inner())));
        }
        bundle.bundle = std::move(parsed).value();
    }
    // Reads from join without moving out of it, because a failed apply below must still be able to
    // park it whole.
    LinkedSession session{join.api_base, builtin_api_base(), *result->session_token, result->account_id};
    // Shared between the blocking job and the steps after it; the secrets are wiped when the last
    // holder lets go.
    auto shared = std::make_shared<WipedBundle>(std::move(bundle));
    // Each account's change lock, in one order, from before the apply to its
    // watcher's restart: a save or a deletion of one of them comes wholly
    // before or after.
    std::set<std::string> changed_ids;
    // The set sorts the ids and drops repeats: accounts b, a, b give the locks a, then b. Sorted
    // order keeps two holders of several locks from waiting on each other in a circle, and a
    // repeat would ask for a lock already held here.
    for (const auto& entry : shared->bundle.accounts) changed_ids.insert(entry.account.id);
    // The guards live until the coroutine ends, and so past the watcher restarts.
    std::vector<AsyncMutex::Guard> changing;
    for (const auto& id : changed_ids) {
        auto locking = state->account_changes().lock(id);
        changing.push_back(co_await std::move(locking));
    }
    auto job = [db = dir.db, store = state->credentials(), shared, session]() -> Result<BundleImportCounts> {
        // Takes the same way out as a failed apply, so the join is parked again in this case too.
        if (!store) return no_credential_store();
        return apply_device_bundle(*db, *store, shared->bundle, session);
    };
    auto applying = storage::run_blocking_job(app.blocking(), std::move(job));
    auto counts = co_await std::move(applying);
    if (!counts.ok()) {
        // Nothing was written to the database, and secrets already stored
        // are only written again: the next poll tries again while the
        // service still serves the result.
        pending_join_slot().put_back(std::move(join));
        co_return answer_error(call.resolver, counts.error());
    }
    std::vector<Account> received;
    for (const auto& entry : shared->bundle.accounts) received.push_back(entry.account);
    // One after the other and only after the apply succeeded, so each watcher starts with the
    // account as now stored.
    for (const auto& account : received) co_await state->restart_watcher(app, account);
    SyncReport report;
    report.accounts_changed = account_ids(received);
    // Set without looking at the counts: the event reports signatures and preferences as changed
    // after every applied bundle.
    report.signatures_changed = true;
    report.prefs_changed = true;
    (void)commands::emit_event(app, commands::event::kSyncChanged, report);
    notify_sync_task();
    answer_value(call.resolver, *counts);
}

}  // namespace velta::sync

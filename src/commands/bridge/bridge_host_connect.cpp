/*
 * Opens a bridge session from what the user typed and runs it in the background. Connecting turns
 * the input into a channel, joins it through the relay, records the session in the host slot and
 * starts a detached task. The call is answered once that task is spawned; later news reaches the
 * front end as events. The running session calls back through a set of closures that lead to the
 * dispatcher, the list of excluded accounts and the event emitter.
 */
#include "commands/bridge/bridge_host_connect.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "bridge/bridge_params.h"
#include "bridge/host_loop.h"
#include "bridge/host_slot.h"
#include "bridge/pairing_input.h"
#include "commands/args.h"
#include "commands/bridge/bridge_dispatch.h"
#include "commands/bridge/bridge_service_commands.h"
#include "commands/database_command.h"
#include "commands/events.h"
#include "commands/responses.h"
#include "core/log.h"
#include "core/task_handle.h"
#include "core/uuid.h"
#include "json/convert.h"
#include "platform/shell/invocation.h"
#include "storage/db/accounts.h"
#include "veltatransfer/directory/directory_texts.h"

namespace velta::commands {

namespace {

constexpr std::string_view kConnectLog = "velta_mails_lib::commands::bridge";

// Takes method and params by value because bridge_dispatch only borrows them: this frame keeps
// both alive until the handler has finished.
Task<bridge::BridgeResult<json::Value>> dispatch_bridge_call(app::AppHandle* app, std::string method,
                                                             json::Value params, bool read_only,
                                                             std::shared_ptr<bridge::BridgeMessageCache> cache) {
    co_return co_await bridge_dispatch(*app, method, params, read_only, std::move(cache));
}

void emit_bridge_host(app::AppHandle& app, const bridge::BridgeSessionInfo& info) {
    (void)app.emit(event::kBridgeHost, json::to_text(info));
}

bridge::BridgeHostServices host_services(app::AppHandle& app) {
    bridge::BridgeHostServices services;
    // The closures keep this bare pointer, so the AppHandle must outlive the session they serve.
    app::AppHandle* handle = &app;
    services.dispatch = [handle](std::string method, json::Value params, bool read_only,
                                 std::shared_ptr<bridge::BridgeMessageCache> cache) {
        return dispatch_bridge_call(handle, std::move(method), std::move(params), read_only, std::move(cache));
    };
    services.excluded_accounts = [handle] { return bridge_excluded_accounts(*handle); };
    services.emit = [handle](const bridge::BridgeSessionInfo& info) { emit_bridge_host(*handle, info); };
    services.calls = app.executor();
    return services;
}

// Runs the session to its end; a session that stops abnormally is marked
// "crashed" so the front end never shows a session nobody runs.
Task<void> bridge_host_task(app::AppHandle* app, bridge::BridgeHostInputs inputs) {
    // Taken before inputs is moved away, because the session is needed again below to mark it as
    // crashed.
    std::shared_ptr<bridge::BridgeSession> session = inputs.session;
    bool crashed = false;
    try {
        auto running = bridge::bridge_host_session(std::move(inputs));
        co_await std::move(running);
    } catch (const std::exception& e) {
        log::error(kConnectLog, "la session du pont s'est arrêtée : {}", e.what());
        crashed = true;
    } catch (...) {
        crashed = true;
    }
    if (crashed) emit_bridge_host(*app, session->end("crashed"));
}

}  // namespace

// The return type has no room for an error, so a missing state, a failed start-up and a failed
// read all answer an empty list.
Task<json::Value> bridge_excluded_accounts(app::AppHandle& app) {
    json::Array excluded;
    app::AppState* state = app.state();
    if (!state) co_return json::Value(std::move(excluded));
    auto waiting = state->startup()->wait_for_database_async();
    auto db = co_await std::move(waiting);
    if (!db.ok()) co_return json::Value(std::move(excluded));
    auto job = [handle = std::move(db).value()] { return storage::db_list_accounts(*handle); };
    auto reading = run_blocking(app.blocking(), std::move(job));
    auto accounts = co_await std::move(reading);
    if (!accounts.ok()) co_return json::Value(std::move(excluded));
    for (const Account& a : accounts.value()) {
        if (bridge::bridge_account_excluded(a))
            excluded.emplace_back(json::Object{{"email", a.email}, {"reason", "google_oauth"}});
    }
    co_return json::Value(std::move(excluded));
}

Task<void> bridge_host_connect(app::AppHandle& app, platform::Invocation& call) {
    auto input = read_arg_or_answer<std::string>(call, "input");
    if (!input) co_return;
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto opening = open_directory_or_answer(app, *state, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    const DirectoryCall& dir = *opened;
    if (!dir.config.session_token) co_return answer_error(call.resolver, AppError::message(veltatransfer::not_signed_in_text()));
    if (auto allowed = bridge_check_api_base(dir.config); !allowed.ok()) co_return answer_error(call.resolver, allowed.error());

    std::string channel;
    std::optional<std::string> fingerprint;
    // A pairing input brings its own channel and fingerprint. Other text is treated as a code,
    // which the directory resolves to a channel alone, so fingerprint stays empty.
    if (auto pairing = bridge::bridge_parse_pairing_input(*input)) {
        channel = std::move(pairing->channel);
        fingerprint = std::move(pairing->fingerprint);
    } else {
        auto resolving = bridge_resolve_code(dir, *input);
        auto resolved = co_await std::move(resolving);
        if (!resolved.ok()) co_return answer_error(call.resolver, resolved.error());
        channel = std::move(resolved).value();
        log::info(kConnectLog, "pont ouvert par un code : sans empreinte attendue");
    }

    // Reached once a channel is known: a code that does not resolve returns earlier and leaves the
    // slot alone. A join that fails comes after this step.
    state->bridge_host().replace_running();
    bridge::RelayLink link;
    link.config = dir.config;
    link.clock = &app.clock();
    auto joining = bridge::bridge_relay_message_handler(link, channel);
    auto joined = co_await std::move(joining);
    // The variant holds either an error text or a JoinedChannel, and the std::get further down
    // relies on this return.
    if (auto* err = std::get_if<std::string>(&joined)) co_return answer_error(call.resolver, AppError::message(*err));

    auto id = new_uuid_v4();
    auto session = std::make_shared<bridge::BridgeSession>();
    // Without a UUID the channel serves as the session's id. This is a copy, as channel is still
    // needed for the inputs.
    session->begin(id.ok() ? std::move(id).value() : channel, app.clock().system_now());
    // Must come before fingerprint is moved into the inputs, since it asks whether there is one.
    session->set_paired_by_code(!fingerprint.has_value());
    auto control = bridge::make_control_channel();
    // The slot keeps the sending end of the control channel and the task gets the receiving end.
    // Installing comes before spawning, so the slot already holds the session when the task
    // starts.
    state->bridge_host().install({session, control.sender});

    auto& ready = std::get<bridge::JoinedChannel>(joined);
    bridge::BridgeHostInputs inputs;
    inputs.socket = std::move(ready.socket);
    inputs.link = std::move(link);
    inputs.channel = std::move(channel);
    inputs.expected_fingerprint = std::move(fingerprint);
    inputs.resume_secret = std::move(ready.resume_secret);
    inputs.session = session;
    inputs.control = control.receiver;
    inputs.services = host_services(app);
    // Taken before the task is spawned, so the answer shows the session as it began, whatever the
    // task does to it meanwhile.
    const bridge::BridgeSessionInfo snapshot = session->info();
    // The task owns its inputs and nobody awaits it, so an exception in the session ends in
    // bridge_host_task and not in this call.
    spawn_detached(app.executor(), bridge_host_task(&app, std::move(inputs)));
    answer_value(call.resolver, snapshot);
}

}  // namespace velta::commands

/*
 * Starts the process-wide services, builds the desktop shell with its plugins and callbacks, then
 * runs its loop and turns the loop's end into the process's exit status. Commands, window events,
 * setup and exit pass from the shell to the application handle, while the handle's events and file
 * checks pass back to the shell. The callbacks hold locals of `run` by reference, which works
 * because the function never returns and std::exit does not destroy locals.
 */
#include "launch/run.h"

#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include <boost/asio/post.hpp>

#include "app/app_handle.h"
#include "launch/command_trace.h"
#include "launch/startup.h"
#include "commands/address_book_task.h"
#include "commands/dispatch.h"
#include "core/credential_store.h"
#include "core/log.h"
#include "core/runtime.h"
#include "diagnostics/crash_reports.h"
#include "net/http_lookup.h"
#include "platform/context/app_context.h"
#include "platform/desktop_notifications.h"
#include "platform/log_init.h"
#include "platform/paths.h"
#include "mail/links/mail_links_plugin.h"
#include "platform/plugins/standard_plugins.h"
#include "platform/secret_service_store.h"
#include "mail/watch/account_watcher.h"
#include "platform/shell/shell.h"
#include "platform/shell/window_focus.h"
#include "platform/shell/window_present.h"
#include "updates/zav_plugin.h"
#include "updates/zav_setup.h"

namespace velta::app {

namespace {

// Only the exact text "1" counts: an unset variable, an empty one or "true" gives false.
bool env_flag(const char* name) {
    const char* v = std::getenv(name);
    return v && std::string_view(v) == "1";
}

[[noreturn]] void stop_with(const char* what, const std::string& text, int status) {
    std::fprintf(stderr, "%s%s\n", what, text.c_str());
    std::exit(status);
}

}  // namespace

void run(RunExtras extras) {
    // The TLS library's default provider for the whole process; a second
    // initialisation keeps the first.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    log::init();
    diagnostics::init_crash_reports();

    auto context = platform::build_app_context_on_context_thread(platform::embedded_asset_table());
    if (!context.ok()) stop_with("generated application context failed during creation: ", context.error().text(), 101);

    platform::ShellOptions options;
    options.automation = env_flag("CORVANE_WEBDRIVER");
#ifndef NDEBUG
    options.devtools = true;
#endif
    auto created = platform::Shell::create(std::move(context).value(), options);
    if (!created.ok()) stop_with("error while building the application: ", created.error().text(), 1);
    platform::Shell& shell = **created;

    Runtime runtime;
    AppHandle app(runtime, [&shell](std::string_view event, std::string_view payload) {
        return shell.emit(event, payload);
    });
    app.set_window_presenter([&shell] { platform::present_main_window(shell); });
    // This check, the admit callback after it and the file plugin below share the shell's one
    // scope, so a file admitted through the handle counts for the plugin too.
    app.set_picked_file_check([&shell](std::string_view path) {
        return shell.fs_scope().allows(std::filesystem::path(path));
    });
    app.set_picked_file_admit([&shell](std::string_view path) { shell.fs_scope().allow_file(std::filesystem::path(path)); });
    if (auto cache = platform::base_directory("appcache", shell.context().config.identifier))
        app.set_outgoing_transfers_dir(*cache / "outgoing-transfers");
    // Posting queues the work and returns at once, never running it inside the caller, so slow
    // file work does not hold up the thread that hands it over.
    auto blocking = [&runtime](std::function<void()> work) {
        boost::asio::post(runtime.blocking_executor(), std::move(work));
    };

    shell.add_plugin(platform::make_dialog_plugin(shell));
    shell.add_plugin(platform::make_fs_plugin(shell.fs_scope(), blocking));
    shell.add_plugin(platform::make_opener_plugin());
    shell.add_plugin(mail::mail_links_plugin(shell));
    shell.add_plugin(platform::make_notification_plugin(shell.context().config.product_name));
    shell.set_window_event_handler([&app](const platform::WindowEvent& e) { commands::on_window_event(app, e); });
    auto updater = platform::make_updater_plugin(shell.context().config.plugins.at("updater"));
    if (!updater.ok()) stop_with("error while building the application: ", updater.error().text(), 1);
    shell.add_plugin(std::move(updater).value());

    // Shared, because both the update plugin and the setup hook's state and key reading keep hold
    // of this one store.
    auto store = std::make_shared<platform::SecretServiceStore>();
    // The update and sign-in plugin comes after every other plugin.
    updates::ZavInputs zav_inputs;
    zav_inputs.config_entry_json = shell.context().config.plugins.at("zav");
    zav_inputs.identifier = shell.context().config.identifier;
    zav_inputs.version = shell.context().config.version;
    zav_inputs.app_name = shell.context().package.package_name;
    zav_inputs.credentials = store;
    // This environment is the plugin's own: the setup hook below sets no `state_options.http`, and
    // setup_app makes one for the application where it is missing.
    zav_inputs.http = http::make_environment(runtime.executor(), runtime.blocking_executor(),
                                             net::http_lookup(net::LookupLane::web_requests));
    zav_inputs.blocking = runtime.blocking_executor();
    zav_inputs.emit = [&shell](std::string_view event, std::string_view payload) { (void)shell.emit(event, payload); };
    // Runs once all inputs are filled in and before make_zav takes them, so it can replace any of
    // them; a change made later would reach nothing.
    if (extras.update_plugin_inputs) extras.update_plugin_inputs(zav_inputs);
    auto zav = updates::make_zav(std::move(zav_inputs));
    if (!zav.ok()) stop_with("error while building the application: ", zav.error().text(), 1);
    shell.add_plugin(updates::make_zav_plugin(std::move(zav).value(), runtime.executor()));
    shell.set_setup_hook([&app, store](platform::Shell& s) {
        SetupInputs inputs;
        inputs.data_dir = platform::app_data_dir(s.context().config.identifier);
        inputs.window_focused = platform::main_window_is_active(s);
        // setup_app passes this on to the database opening steps without calling it, so the hook
        // itself does not wait for the credential store. The captured pointer keeps the store
        // alive until that later call.
        inputs.read_key = [store] { return get_or_create_database_key(*store); };
        inputs.state_options.credentials = store;
        // A POP3 poll that brings an account's first mails starts the address
        // book's recompute, as the inbox fetch does.
        inputs.state_options.spawn_watcher = [](const app::AppHandle& a, const Account& account) {
            return mail::spawn_mailbox_watcher(a, account, commands::first_mail_recompute(a));
        };
        // The icon and the desktop file are installed under the program's name.
        const std::string& installed = s.context().config.main_binary_name;
        inputs.notifications =
            platform::libnotify_notifications(s.context().config.product_name, installed, installed);
        return setup_app(app, std::move(inputs));
    });
    // The product's commands come first, so an extra command is asked only about a call they did
    // not handle and cannot replace one of them. With no extras the pointer is null and an unknown
    // call answers false.
    shell.set_command_handler([&app, extra = extras.commands](platform::Invocation& call) {
        trace_command_answer(call);
        if (commands::dispatch_command(app, call)) return true;
        return extra && extra(app, call);
    });
    // The state is null when setup failed before registering it, for example for want of a data
    // directory; there is then no database to fold.
    shell.set_exit_handler([&app] {
        if (AppState* state = app.state()) checkpoint_at_exit(*state->startup());
    });

    int status = shell.run();
    // The runtime is stopped by hand because std::exit skips its destructor, and before the exit
    // because std::exit destroys static objects that running tasks could still use.
    runtime.stop();
    std::exit(status);
}

}  // namespace velta::app

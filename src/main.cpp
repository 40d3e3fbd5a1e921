// The executable's entry: builds the start-up context and runs the shell.

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/log.h"
#include "platform/context/app_context.h"
#include "platform/plugins/standard_plugins.h"
#include "platform/shell/json_value.h"
#include "platform/shell/shell.h"

namespace {

constexpr std::string_view kLogTarget = "velta_mails_lib::main";

bool env_flag(const char* name) {
    const char* v = std::getenv(name);
    return v && std::string_view(v) == "1";
}

// Test entry only (CORVANE_TEST_COMMANDS=1): a few commands that exercise the
// IPC path end to end, answered from a worker thread like real commands.
velta::platform::CommandHandler test_commands(velta::platform::Shell& shell, boost::asio::thread_pool& pool) {
    return [&shell, &pool](velta::platform::Invocation& call) {
        const std::string& name = call.request.name;
        if (name != "test_ping" && name != "test_echo" && name != "test_emit" && name != "test_pid") return false;
        std::string args = call.request.args_json;
        boost::asio::post(pool, [&shell, name, args, resolver = std::move(call.resolver)]() mutable {
            if (name == "test_ping") {
                resolver.resolve("\"pong\"");
            } else if (name == "test_echo") {
                resolver.resolve(args);
            } else if (name == "test_pid") {
                resolver.resolve(std::to_string(::getpid()));
            } else {
                // {"event": name, "payload": value}: emitted from this worker thread.
                auto parsed = velta::platform::JsonValue::parse(args);
                if (!parsed.ok()) {
                    resolver.reject(parsed.error().text());
                    return;
                }
                auto sent = shell.emit(parsed->string_member("event").value_or(""), (*parsed)["payload"].to_json());
                sent.ok() ? resolver.resolve("null") : resolver.reject(sent.error().text());
            }
        });
        return true;
    };
}

}  // namespace

int main() {
    auto context = velta::platform::build_app_context_on_context_thread(velta::platform::embedded_asset_table());
    if (!context.ok()) {
        std::fprintf(stderr, "%s\n", context.error().text().c_str());
        return 101;
    }
    velta::platform::ShellOptions options;
    options.automation = env_flag("CORVANE_WEBDRIVER");
#ifndef NDEBUG
    options.devtools = true;
#endif
    auto created = velta::platform::Shell::create(std::move(context).value(), options);
    if (!created.ok()) {
        std::fprintf(stderr, "%s\n", created.error().text().c_str());
        return 1;
    }
    velta::platform::Shell& shell = **created;
    boost::asio::thread_pool blocking(2);
    auto run_blocking = [&blocking](std::function<void()> work) { boost::asio::post(blocking, std::move(work)); };

    shell.add_plugin(velta::platform::make_dialog_plugin(shell));
    shell.add_plugin(velta::platform::make_fs_plugin(shell.fs_scope(), run_blocking));
    shell.add_plugin(velta::platform::make_opener_plugin());
    shell.add_plugin(velta::platform::make_notification_plugin(shell.context().config.product_name));
    shell.set_window_event_handler([](const velta::platform::WindowEvent& e) {
        if (e.kind == velta::platform::WindowEvent::Kind::Focused)
            velta::log::debug(kLogTarget, "fenêtre {} : focus {}", e.label, e.focused);
    });
    auto updater = velta::platform::make_updater_plugin(shell.context().config.plugins.at("updater"));
    if (!updater.ok()) {
        std::fprintf(stderr, "%s\n", updater.error().text().c_str());
        return 1;
    }
    shell.add_plugin(std::move(updater).value());
    if (env_flag("CORVANE_TEST_COMMANDS")) shell.set_command_handler(test_commands(shell, blocking));
    shell.set_exit_handler([] { velta::log::info(kLogTarget, "fin de la boucle d'événements : fermeture"); });

    int status = shell.run();
    blocking.join();
    return status;
}

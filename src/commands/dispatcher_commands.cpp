/*
 * Answers three small commands directly in the handler, without a task or the database: a fixed
 * provider list, a plain null, and whether the offline downloader is currently running for the
 * given account.
 */
#include "commands/dispatcher_commands.h"

#include "commands/args.h"
#include "commands/responses.h"
#include "mail/offline/offline_downloads.h"

namespace velta::commands {

void oauth_providers_available(app::AppHandle&, platform::Invocation& call) {
    call.resolver.resolve(R"({"google":true,"microsoft":true})");
}

void open_sync_notification_settings(app::AppHandle&, platform::Invocation& call) { answer_null(call.resolver); }

void mailbox_download_running(app::AppHandle&, platform::Invocation& call) {
    auto account = read_arg_or_answer<std::string>(call, "accountId");
    if (!account) return;
    answer_value(call.resolver, mail::offline_downloads().is_running(*account));
}

}  // namespace velta::commands

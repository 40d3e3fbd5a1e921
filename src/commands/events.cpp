/*
 * Turns one watcher report into the events the front end receives. A refusal, of the server, the
 * certificate or the credentials, still reports the account as reachable, because something
 * answered; only Unreachable sends false.
 */
#include "commands/events.h"

#include "app/app_state.h"

namespace velta::commands {

void emit_watcher_report(const app::AppHandle& app, const std::string& account_id, const std::string& email,
                         WatcherReport report, std::string_view message) {
    const Reachability reachable{account_id, email, true};
    switch (report) {
        case WatcherReport::ServerRefused:
        case WatcherReport::CertificateRefused:
            (void)emit_event(app, event::kReachability, reachable);
            (void)emit_event(app, event::kServerRefused,
                             ServerRefused{account_id, email, report == WatcherReport::CertificateRefused,
                                           std::string(message)});
            break;
        case WatcherReport::CredentialsRefused:
            // The account is marked before the events go out, so whoever reacts to kAuthFailed
            // finds the mark already set. Without a state the mark is skipped and the events are
            // still sent.
            if (app::AppState* state = app.state()) state->add_reauth(account_id);
            (void)emit_event(app, event::kAuthFailed, AuthFailed{account_id, email});
            (void)emit_event(app, event::kReachability, reachable);
            break;
        case WatcherReport::Unreachable:
            (void)emit_event(app, event::kReachability, Reachability{account_id, email, false});
            break;
        case WatcherReport::Connected:
            (void)emit_event(app, event::kReachability, reachable);
            break;
    }
}

}  // namespace velta::commands

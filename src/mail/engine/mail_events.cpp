/*
 * Turns one watcher report into its front-end events, dropping each emission's result so that a
 * failed one does not hold back the next.
 */
#include "mail/engine/mail_events.h"

#include "mail/engine/engine_state.h"

namespace velta::mail {

void emit_watcher_report(const EngineHandle& app, const std::string& account_id, const std::string& email,
                         WatcherReport report, std::string_view message) {
    // A server that refuses has still answered, so the refusals report it as reachable too; only
    // Unreachable sends false.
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
            // Marked first, so a listener that reacts to the event finds the account already in
            // the set. Before the state is registered, the events go out without the mark.
            if (EngineState* state = app.engine_state()) state->add_reauth(account_id);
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

}  // namespace velta::mail

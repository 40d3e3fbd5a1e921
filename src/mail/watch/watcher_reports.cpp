#include "mail/watch/watcher_reports.h"

#include "commands/events.h"

namespace velta::mail {

namespace {

commands::WatcherReport report_of(WatchEvent e) {
    switch (e) {
        case WatchEvent::Refused: return commands::WatcherReport::ServerRefused;
        case WatchEvent::RefusedCertificate: return commands::WatcherReport::CertificateRefused;
        case WatchEvent::Credentials: return commands::WatcherReport::CredentialsRefused;
        case WatchEvent::Unreachable: return commands::WatcherReport::Unreachable;
        case WatchEvent::Reachable: break;
    }
    return commands::WatcherReport::Connected;
}

}  // namespace

void emit_watch_event(const app::AppHandle& app, const Account& account, WatchEvent event, std::string_view message) {
    commands::emit_watcher_report(app, account.id, account.email, report_of(event), message);
}

void mark_watcher_connected(const app::AppHandle& app, const Account& account, const CancelToken& token,
                            WatchBackoff& backoff, SessionStart& start) {
    if (!start) start = app.clock().steady_now();
    if (token.is_cancelled()) return;
    if (backoff_connected(backoff)) emit_watch_event(app, account, WatchEvent::Reachable, {});
}

}  // namespace velta::mail

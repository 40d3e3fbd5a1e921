/*
 * Turns the watcher's events into reports for the front end, and records when a session has come
 * up.
 */
#include "mail/watch/watcher_reports.h"

#include "mail/engine/mail_events.h"

namespace velta::mail {

namespace {

WatcherReport report_of(WatchEvent e) {
    switch (e) {
        case WatchEvent::Refused: return WatcherReport::ServerRefused;
        case WatchEvent::RefusedCertificate: return WatcherReport::CertificateRefused;
        case WatchEvent::Credentials: return WatcherReport::CredentialsRefused;
        case WatchEvent::Unreachable: return WatcherReport::Unreachable;
        case WatchEvent::Reachable: break;
    }
    return WatcherReport::Connected;
}

}  // namespace

void emit_watch_event(const EngineHandle& app, const Account& account, WatchEvent event, std::string_view message) {
    emit_watcher_report(app, account.id, account.email, report_of(event), message);
}

void mark_watcher_connected(const EngineHandle& app, const Account& account, const CancelToken& token,
                            WatchBackoff& backoff, SessionStart& start) {
    // POP3 calls this after each good poll, so the start is set only once and the held time counts
    // from the first. A stopped watcher still gets its start, but its back-off and the front end
    // are left alone.
    if (!start) start = app.clock().steady_now();
    if (token.is_cancelled()) return;
    if (backoff_connected(backoff)) emit_watch_event(app, account, WatchEvent::Reachable, {});
}

}  // namespace velta::mail

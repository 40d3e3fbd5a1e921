#pragma once
// The events the back end pushes to the front end: their names, their
// payload records, and emission. An emission never fails the operation that
// emits it: its result is ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "json/convert.h"

namespace velta::commands {

namespace event {
inline constexpr std::string_view kAuthFailed = "mail:auth_failed";
inline constexpr std::string_view kReachability = "mail:reachability";
inline constexpr std::string_view kServerRefused = "mail:server_refused";
inline constexpr std::string_view kInboxChanged = "mail:inbox_changed";
inline constexpr std::string_view kFolderChanged = "mail:folder_changed";
inline constexpr std::string_view kLiveEnded = "mail:live_ended";
inline constexpr std::string_view kCategoriesChanged = "mail:categories_changed";
inline constexpr std::string_view kSmartDownload = "smart:download";
inline constexpr std::string_view kDownload = "mail:download";
inline constexpr std::string_view kReceiptsChanged = "mail:receipts_changed";
inline constexpr std::string_view kOpen = "mail:open";
inline constexpr std::string_view kMailLink = "mail-link";
inline constexpr std::string_view kNewsletterProgress = "newsletter:progress";
inline constexpr std::string_view kListsMailCommand = "lists:mail_command";
inline constexpr std::string_view kListsBounce = "lists:bounce";
inline constexpr std::string_view kSyncChanged = "sync:changed";
inline constexpr std::string_view kAutoVerify = "veltatransfer:auto_verify";
inline constexpr std::string_view kBridgeHost = "bridge:host";
inline constexpr std::string_view kUpdateProgress = "zav://progression";
}  // namespace event

struct InboxChanged {
    std::string account_id;
};
struct Reachability {
    std::string account_id;
    std::string email;
    bool reachable = false;
};
struct ServerRefused {
    std::string account_id;
    std::string email;
    bool certificate = false;
    std::string message;
};
struct AuthFailed {
    std::string account_id;
    std::string email;
};
struct FolderChanged {
    std::string account_id;
    std::string folder;
};
enum class LiveEndReason : std::uint8_t { Max, Auth };
struct LiveEnded {
    std::string account_id;
    std::string folder;
    LiveEndReason reason = LiveEndReason::Max;
};
struct DownloadProgress {
    std::string account_id;
    std::string phase;  // "previews", "bodies", "done", "cancelled", "error"
    std::string folder;
    std::uint64_t folder_index = 0;
    std::uint64_t folder_count = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<std::string> error;
};
struct ListMailCommand {
    std::string list_name;
    std::string action;  // "subscribe" or "unsubscribe"
    std::string email;
    std::string result;
};
struct ListBounce {
    std::string list_name;
    std::string email;
};
struct AutoVerifyEvent {
    std::string email;
    bool verified = false;
    std::optional<std::string> error;
};
struct MailLinkClick {
    std::string nonce;
    std::uint64_t index = 0;
};
// Emitted as generic objects; their keys are already in ascending order.
struct ReceiptsChanged {
    std::string account_id;
};
struct ModelDownloadProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// The payload written once, into a buffer that starts at 128 bytes.
template <class T>
std::string event_payload(const T& payload) {
    std::string out;
    out.reserve(128);
    json::append_text(out, payload);
    return out;
}

// Emits to every window and to the back end's listeners; the outcome is
// handed back for the rare caller that logs it and otherwise ignored.
template <class T>
Result<Unit> emit_event(const app::AppHandle& app, std::string_view name, const T& payload) {
    return app.emit(name, event_payload(payload));
}
// An event without data: the payload is the literal null.
inline Result<Unit> emit_null_event(const app::AppHandle& app, std::string_view name) {
    return app.emit(name, "null");
}

// What an account watcher reports about its server.
enum class WatcherReport : std::uint8_t {
    ServerRefused = 0,
    CertificateRefused = 1,
    CredentialsRefused = 2,
    Unreachable = 3,
    Connected = 5,
};

// The watcher's one emitting step. A refused sign-in puts the account into
// the re-authentication set before any of its events goes out.
void emit_watcher_report(const app::AppHandle& app, const std::string& account_id, const std::string& email,
                         WatcherReport report, std::string_view message = {});

}  // namespace velta::commands

namespace velta::json {

template <>
struct Record<commands::InboxChanged> {
    static constexpr std::string_view name = "InboxChanged";
    static constexpr auto fields = std::tuple{json::required("accountId", &commands::InboxChanged::account_id)};
};
template <>
struct Record<commands::Reachability> {
    static constexpr std::string_view name = "Reachability";
    static constexpr auto fields = std::tuple{
        json::required("accountId", &commands::Reachability::account_id),
        json::required("email", &commands::Reachability::email),
        json::required("reachable", &commands::Reachability::reachable),
    };
};
template <>
struct Record<commands::ServerRefused> {
    static constexpr std::string_view name = "ServerRefused";
    static constexpr auto fields = std::tuple{
        json::required("accountId", &commands::ServerRefused::account_id),
        json::required("email", &commands::ServerRefused::email),
        json::required("certificate", &commands::ServerRefused::certificate),
        json::required("message", &commands::ServerRefused::message),
    };
};
template <>
struct Record<commands::AuthFailed> {
    static constexpr std::string_view name = "AuthFailed";
    static constexpr auto fields = std::tuple{
        json::required("accountId", &commands::AuthFailed::account_id),
        json::required("email", &commands::AuthFailed::email),
    };
};
template <>
struct Record<commands::FolderChanged> {
    static constexpr std::string_view name = "FolderChanged";
    static constexpr auto fields = std::tuple{
        json::required("accountId", &commands::FolderChanged::account_id),
        json::required("folder", &commands::FolderChanged::folder),
    };
};
template <>
struct Enum<commands::LiveEndReason> {
    static constexpr std::array variants = {json::variant("max", commands::LiveEndReason::Max),
                                            json::variant("auth", commands::LiveEndReason::Auth)};
};
template <>
struct Record<commands::LiveEnded> {
    static constexpr std::string_view name = "LiveEnded";
    static constexpr auto fields = std::tuple{
        json::required("accountId", &commands::LiveEnded::account_id),
        json::required("folder", &commands::LiveEnded::folder),
        json::required("reason", &commands::LiveEnded::reason),
    };
};
template <>
struct Record<commands::DownloadProgress> {
    static constexpr std::string_view name = "DownloadProgress";
    static constexpr auto fields = std::tuple{
        json::required("accountId", &commands::DownloadProgress::account_id),
        json::required("phase", &commands::DownloadProgress::phase),
        json::required("folder", &commands::DownloadProgress::folder),
        json::required("folderIndex", &commands::DownloadProgress::folder_index),
        json::required("folderCount", &commands::DownloadProgress::folder_count),
        json::required("done", &commands::DownloadProgress::done),
        json::required("total", &commands::DownloadProgress::total),
        json::optional("error", &commands::DownloadProgress::error),
    };
};
template <>
struct Record<commands::ListMailCommand> {
    static constexpr std::string_view name = "ListMailCommand";
    static constexpr auto fields = std::tuple{
        json::required("listName", &commands::ListMailCommand::list_name),
        json::required("action", &commands::ListMailCommand::action),
        json::required("email", &commands::ListMailCommand::email),
        json::required("result", &commands::ListMailCommand::result),
    };
};
template <>
struct Record<commands::ListBounce> {
    static constexpr std::string_view name = "ListBounce";
    static constexpr auto fields = std::tuple{
        json::required("listName", &commands::ListBounce::list_name),
        json::required("email", &commands::ListBounce::email),
    };
};
template <>
struct Record<commands::AutoVerifyEvent> {
    static constexpr std::string_view name = "AutoVerifyEvent";
    static constexpr auto fields = std::tuple{
        json::required("email", &commands::AutoVerifyEvent::email),
        json::required("verified", &commands::AutoVerifyEvent::verified),
        json::optional("error", &commands::AutoVerifyEvent::error),
    };
};
template <>
struct Record<commands::MailLinkClick> {
    static constexpr std::string_view name = "MailLinkClick";
    static constexpr auto fields = std::tuple{
        json::required("nonce", &commands::MailLinkClick::nonce),
        json::required("index", &commands::MailLinkClick::index),
    };
};
template <>
struct Record<commands::ReceiptsChanged> {
    static constexpr std::string_view name = "ReceiptsChanged";
    static constexpr auto fields = std::tuple{json::required("accountId", &commands::ReceiptsChanged::account_id)};
};
template <>
struct Record<commands::ModelDownloadProgress> {
    static constexpr std::string_view name = "ModelDownloadProgress";
    static constexpr auto fields = std::tuple{
        json::required("done", &commands::ModelDownloadProgress::done),
        json::required("total", &commands::ModelDownloadProgress::total),
    };
};

}  // namespace velta::json

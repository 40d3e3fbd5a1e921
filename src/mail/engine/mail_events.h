#pragma once
// The events the engine's tasks tell the front end (a mailbox or folder
// changed, a server's reachability and refusals, the live watch's end, the
// offline download's progress, new receipts), their payload records, and
// emission through the engine handle's sink. An emission never fails the
// operation that emits it: its result is ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/convert.h"
#include "mail/engine/engine_handle.h"

namespace velta::mail {

namespace event {
inline constexpr std::string_view kAuthFailed = "mail:auth_failed";
inline constexpr std::string_view kReachability = "mail:reachability";
inline constexpr std::string_view kServerRefused = "mail:server_refused";
inline constexpr std::string_view kInboxChanged = "mail:inbox_changed";
inline constexpr std::string_view kFolderChanged = "mail:folder_changed";
inline constexpr std::string_view kLiveEnded = "mail:live_ended";
inline constexpr std::string_view kDownload = "mail:download";
inline constexpr std::string_view kReceiptsChanged = "mail:receipts_changed";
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
// Emitted as generic objects; their keys are already in ascending order.
struct ReceiptsChanged {
    std::string account_id;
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
Result<Unit> emit_event(const EngineHandle& app, std::string_view name, const T& payload) {
    return app.emit(name, event_payload(payload));
}
// An event without data: the payload is the literal null.
inline Result<Unit> emit_null_event(const EngineHandle& app, std::string_view name) {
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
void emit_watcher_report(const EngineHandle& app, const std::string& account_id, const std::string& email,
                         WatcherReport report, std::string_view message = {});

}  // namespace velta::mail

namespace velta::json {

template <>
struct Record<mail::InboxChanged> {
    static constexpr std::string_view name = "InboxChanged";
    static constexpr auto fields = std::tuple{json::required("accountId", &mail::InboxChanged::account_id)};
};
template <>
struct Record<mail::Reachability> {
    static constexpr std::string_view name = "Reachability";
    static constexpr auto fields = std::tuple{
        json::required("accountId", &mail::Reachability::account_id),
        json::required("email", &mail::Reachability::email),
        json::required("reachable", &mail::Reachability::reachable),
    };
};
template <>
struct Record<mail::ServerRefused> {
    static constexpr std::string_view name = "ServerRefused";
    static constexpr auto fields = std::tuple{
        json::required("accountId", &mail::ServerRefused::account_id),
        json::required("email", &mail::ServerRefused::email),
        json::required("certificate", &mail::ServerRefused::certificate),
        json::required("message", &mail::ServerRefused::message),
    };
};
template <>
struct Record<mail::AuthFailed> {
    static constexpr std::string_view name = "AuthFailed";
    static constexpr auto fields = std::tuple{
        json::required("accountId", &mail::AuthFailed::account_id),
        json::required("email", &mail::AuthFailed::email),
    };
};
template <>
struct Record<mail::FolderChanged> {
    static constexpr std::string_view name = "FolderChanged";
    static constexpr auto fields = std::tuple{
        json::required("accountId", &mail::FolderChanged::account_id),
        json::required("folder", &mail::FolderChanged::folder),
    };
};
template <>
struct Enum<mail::LiveEndReason> {
    static constexpr std::array variants = {json::variant("max", mail::LiveEndReason::Max),
                                            json::variant("auth", mail::LiveEndReason::Auth)};
};
template <>
struct Record<mail::LiveEnded> {
    static constexpr std::string_view name = "LiveEnded";
    static constexpr auto fields = std::tuple{
        json::required("accountId", &mail::LiveEnded::account_id),
        json::required("folder", &mail::LiveEnded::folder),
        json::required("reason", &mail::LiveEnded::reason),
    };
};
template <>
struct Record<mail::DownloadProgress> {
    static constexpr std::string_view name = "DownloadProgress";
    static constexpr auto fields = std::tuple{
        json::required("accountId", &mail::DownloadProgress::account_id),
        json::required("phase", &mail::DownloadProgress::phase),
        json::required("folder", &mail::DownloadProgress::folder),
        json::required("folderIndex", &mail::DownloadProgress::folder_index),
        json::required("folderCount", &mail::DownloadProgress::folder_count),
        json::required("done", &mail::DownloadProgress::done),
        json::required("total", &mail::DownloadProgress::total),
        json::optional("error", &mail::DownloadProgress::error),
    };
};
template <>
struct Record<mail::ReceiptsChanged> {
    static constexpr std::string_view name = "ReceiptsChanged";
    static constexpr auto fields = std::tuple{json::required("accountId", &mail::ReceiptsChanged::account_id)};
};

}  // namespace velta::json

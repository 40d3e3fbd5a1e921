/*
 * Gathers under velta::commands the event names, payload types and emit functions that command
 * code needs. Those taken from velta::mail are using-declarations, so they remain the same
 * entities under a second name. The payload structs defined here each have a json::Record
 * specialisation further down, which ties their members to JSON keys. A new payload needs both
 * halves, and the specialisation has to follow its struct because it takes pointers to the
 * members.
 */
#pragma once
// The events the back end pushes to the front end: their names, their
// payload records, and emission. An emission never fails the operation that
// emits it: its result is ignored. Those the mail engine emits are its own
// and named here as well.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "json/convert.h"
#include "mail/engine/mail_events.h"

namespace velta::commands {

namespace event {
using mail::event::kAuthFailed;
using mail::event::kReachability;
using mail::event::kServerRefused;
using mail::event::kInboxChanged;
using mail::event::kFolderChanged;
using mail::event::kLiveEnded;
// Listeners subscribe by these exact strings, so changing one has to go together with the code
// that listens for it; the compiler notices no mismatch.
inline constexpr std::string_view kCategoriesChanged = "mail:categories_changed";
inline constexpr std::string_view kSmartDownload = "smart:download";
using mail::event::kDownload;
using mail::event::kReceiptsChanged;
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

using mail::AuthFailed;
using mail::DownloadProgress;
using mail::FolderChanged;
using mail::InboxChanged;
using mail::LiveEndReason;
using mail::LiveEnded;
using mail::Reachability;
using mail::ReceiptsChanged;
using mail::ServerRefused;
using mail::emit_event;
using mail::emit_null_event;
using mail::emit_watcher_report;
using mail::event_payload;
using mail::WatcherReport;

// `action` and `result` are plain strings, so the type does not restrict their values; whoever
// fills them has to keep to the expected words.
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
// `verified` starts as false, so an event filled with only an address reports an address that is
// not verified.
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
struct ModelDownloadProgress {
    // Both counts start at 0, so a consumer that works out a percentage has to allow for a total
    // of 0.
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

}  // namespace velta::commands

namespace velta::json {

// The specialisation must be visible before the type is first converted, which is why it sits in
// the same header as the struct. The key is what the front end sees: `list_name` travels as
// "listName".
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
    // `error` is declared with json::optional to match its std::optional member; the other two are
    // required.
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
struct Record<commands::ModelDownloadProgress> {
    static constexpr std::string_view name = "ModelDownloadProgress";
    // A key added here has to keep the ascending order: "skipped", for instance, would go between
    // "done" and "total".
    static constexpr auto fields = std::tuple{
        json::required("done", &commands::ModelDownloadProgress::done),
        json::required("total", &commands::ModelDownloadProgress::total),
    };
};

}  // namespace velta::json

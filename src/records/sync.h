#pragma once
// Settings sync: the plaintext of an item, the items pushed and pulled,
// what is remembered of a synchronised item, and the results of a sync run.
// Device linking: the link's start and check results, the bundle that a
// newly linked device receives (identities, accounts, signatures, prefs) and
// what it brought. The key backup's status.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/result.h"
#include "json/record.h"
#include "json/value.h"
#include "records/account.h"
#include "records/keys.h"
#include "records/outgoing.h"

namespace velta {

// The plaintext of one synchronised item; its compact text is what gets
// encrypted.
struct Plain {
    std::string collection;
    std::string id;
    json::Value data;  // required; null is a value of its own

    bool operator==(const Plain&) const = default;
};

// One item sent in a push; only ever a generic value.
struct SyncPushItem {
    std::string collection;
    std::string item_id;
    std::optional<std::string> ciphertext;

    bool operator==(const SyncPushItem&) const = default;
};

// What is remembered of an item already synchronised.
struct Known {
    std::string item_id;
    std::string hash;  // of the content as last synchronised
    std::int64_t version = 0;

    bool operator==(const Known&) const = default;
};

// The device's own sync state (setting sync_state): the pull cursor, the
// key the items were exchanged under, and every item by its item key
// (collection, "/", local id), in byte order.
struct State {
    std::int64_t since = 0;
    std::string key_id;
    std::map<std::string, Known> items;

    bool operator==(const State&) const = default;
};

// The kinds of the synchronised category decisions.
inline constexpr std::string_view kExamplesKind = "examples";
inline constexpr std::string_view kSendersKind = "senders";

// The item name of one category decision: the kind, "/" and the element
// unchanged (slashes and letter case kept).
inline std::string category_item_name(std::string_view kind, std::string_view element) {
    std::string name;
    name.reserve(kind.size() + 1 + element.size());
    name.append(kind).append("/").append(element);
    return name;
}

// The result of a sync run.
struct SyncReport {
    std::int64_t pushed = 0;
    std::int64_t pulled = 0;
    std::vector<std::string> accounts_changed;
    std::vector<std::string> accounts_deleted;
    bool signatures_changed = false;
    bool prefs_changed = false;
    bool model_changed = false;
    std::int64_t undecryptable = 0;

    bool operator==(const SyncReport&) const = default;
};

struct SyncStatus {
    bool enabled = true;
    std::optional<std::string> unavailable;  // why sync cannot run
    std::optional<std::int64_t> last_sync;
    std::optional<std::string> last_error;

    bool operator==(const SyncStatus&) const = default;
};

// Sync is off only when the setting sync_enabled holds exactly "0".
inline bool sync_enabled_from_setting(std::optional<std::string_view> setting) {
    return !(setting && *setting == "0");
}

// The setting sync_last as a decimal integer with an optional sign; none
// when absent, not a number or out of range.
std::optional<std::int64_t> last_sync_from_setting(std::optional<std::string_view> setting);

struct KeyBackupStatus {
    bool key_here = false;  // this device holds the account key's identity
    bool saved = false;     // the service holds a backup

    bool operator==(const KeyBackupStatus&) const = default;
};

struct DeviceLinkStart {
    std::string link_id;
    std::string code;
    std::string qr_png;  // "data:image/png;base64,..."
    std::string expires_at;

    bool operator==(const DeviceLinkStart&) const = default;
};

struct DeviceLinkCheck {
    std::string status;
    std::optional<std::string> verification;  // the pairing code once a device joined

    bool operator==(const DeviceLinkCheck&) const = default;
};

// What an applied device bundle brought.
struct BundleImportCounts {
    std::int64_t accounts = 0;
    std::int64_t signatures = 0;
    std::int64_t keys = 0;

    bool operator==(const BundleImportCounts&) const = default;
};

// One encrypted item of a collection.
struct SyncItemOut {
    std::string collection;
    std::string item_id;
    std::int64_t version = 0;
    std::optional<std::string> ciphertext;
    bool deleted = false;

    bool operator==(const SyncItemOut&) const = default;
};

// One page of items pulled from the sync service.
struct SyncPage {
    std::int64_t version = 0;
    std::vector<SyncItemOut> items;
    bool more = false;

    bool operator==(const SyncPage&) const = default;
};

// The sync service's answer to pushed items.
struct SyncPushed {
    std::vector<SyncItemOut> items;

    bool operator==(const SyncPushed&) const = default;
};

// One mail account inside a device-link bundle.
struct BundledAccount {
    Account account;
    std::optional<std::string> password;
    std::optional<OAuthTokens> oauth;

    bool operator==(const BundledAccount&) const = default;
};

// What a linked device receives from the device that invited it.
struct DeviceBundle {
    std::uint8_t version = 0;
    std::string directory_base_url;
    std::vector<IdentitySeeds> identities;
    std::vector<BundledAccount> accounts;
    std::vector<Signature> signatures;
    std::optional<json::Value> prefs;

    bool operator==(const DeviceBundle&) const = default;
};

// The only bundle format a device reads and writes.
inline constexpr std::uint8_t kDeviceBundleVersion = 1;

// The message that refuses a bundle of another format, in the UI language.
std::string unsupported_bundle_version(unsigned version);

template <>
struct json::Record<Plain> {
    static constexpr std::string_view name = "Plain";
    static constexpr auto fields = std::tuple{
        json::required("collection", &Plain::collection),
        json::required("id", &Plain::id),
        json::required("data", &Plain::data),
    };
};

template <>
struct json::Record<SyncPushItem> {
    static constexpr std::string_view name = "SyncPushItem";
    static constexpr auto fields = std::tuple{
        json::required("collection", &SyncPushItem::collection),
        json::required("itemId", &SyncPushItem::item_id),
        json::optional("ciphertext", &SyncPushItem::ciphertext),
    };
};

template <>
struct json::Record<Known> {
    static constexpr std::string_view name = "Known";
    static constexpr auto fields = std::tuple{
        json::required("itemId", &Known::item_id),
        json::required("hash", &Known::hash),
        json::required("version", &Known::version),
    };
};

template <>
struct json::Record<State> {
    static constexpr std::string_view name = "State";
    static constexpr auto fields = std::tuple{
        json::required("since", &State::since),
        json::defaulted("keyId", &State::key_id),
        json::required("items", &State::items),
    };
};

template <>
struct json::Record<SyncReport> {
    using R = SyncReport;
    static constexpr std::string_view name = "SyncReport";
    static constexpr auto fields = std::tuple{
        json::required("pushed", &R::pushed),
        json::required("pulled", &R::pulled),
        json::required("accountsChanged", &R::accounts_changed),
        json::required("accountsDeleted", &R::accounts_deleted),
        json::required("signaturesChanged", &R::signatures_changed),
        json::required("prefsChanged", &R::prefs_changed),
        json::required("modelChanged", &R::model_changed),
        json::required("undecryptable", &R::undecryptable),
    };
};

template <>
struct json::Record<SyncStatus> {
    static constexpr std::string_view name = "SyncStatus";
    static constexpr auto fields = std::tuple{
        json::required("enabled", &SyncStatus::enabled),
        json::optional("unavailable", &SyncStatus::unavailable),
        json::optional("lastSync", &SyncStatus::last_sync),
        json::optional("lastError", &SyncStatus::last_error),
    };
};

template <>
struct json::Record<KeyBackupStatus> {
    static constexpr std::string_view name = "KeyBackupStatus";
    static constexpr auto fields = std::tuple{
        json::required("keyHere", &KeyBackupStatus::key_here),
        json::required("saved", &KeyBackupStatus::saved),
    };
};

template <>
struct json::Record<DeviceLinkStart> {
    static constexpr std::string_view name = "DeviceLinkStart";
    static constexpr auto fields = std::tuple{
        json::required("linkId", &DeviceLinkStart::link_id),
        json::required("code", &DeviceLinkStart::code),
        json::required("qrPng", &DeviceLinkStart::qr_png),
        json::required("expiresAt", &DeviceLinkStart::expires_at),
    };
};

template <>
struct json::Record<DeviceLinkCheck> {
    static constexpr std::string_view name = "DeviceLinkCheck";
    static constexpr auto fields = std::tuple{
        json::required("status", &DeviceLinkCheck::status),
        json::optional("verification", &DeviceLinkCheck::verification),
    };
};

template <>
struct json::Record<BundleImportCounts> {
    static constexpr std::string_view name = "BundleImportCounts";
    static constexpr auto fields = std::tuple{
        json::required("accounts", &BundleImportCounts::accounts),
        json::required("signatures", &BundleImportCounts::signatures),
        json::required("keys", &BundleImportCounts::keys),
    };
};

template <>
struct json::Record<SyncItemOut> {
    static constexpr std::string_view name = "SyncItemOut";
    static constexpr auto fields = std::tuple{
        json::required("collection", &SyncItemOut::collection),
        json::required("itemId", &SyncItemOut::item_id),
        json::required("version", &SyncItemOut::version),
        json::defaulted("ciphertext", &SyncItemOut::ciphertext),
        json::defaulted("deleted", &SyncItemOut::deleted),
    };
};

template <>
struct json::Record<SyncPage> {
    static constexpr std::string_view name = "SyncPage";
    static constexpr auto fields = std::tuple{
        json::required("version", &SyncPage::version),
        json::required("items", &SyncPage::items),
        json::defaulted("more", &SyncPage::more),
    };
};

template <>
struct json::Record<SyncPushed> {
    static constexpr std::string_view name = "SyncPushed";
    static constexpr auto fields = std::tuple{
        json::required("items", &SyncPushed::items),
    };
};

template <>
struct json::Record<BundledAccount> {
    static constexpr std::string_view name = "BundledAccount";
    static constexpr auto fields = std::tuple{
        json::required("account", &BundledAccount::account),
        json::optional("password", &BundledAccount::password),
        json::optional("oauth", &BundledAccount::oauth),
    };
};

template <>
struct json::Record<DeviceBundle> {
    static constexpr std::string_view name = "DeviceBundle";
    static constexpr auto fields = std::tuple{
        json::required("version", &DeviceBundle::version),
        json::required("directoryBaseUrl", &DeviceBundle::directory_base_url),
        json::required("identities", &DeviceBundle::identities),
        json::required("accounts", &DeviceBundle::accounts),
        json::required("signatures", &DeviceBundle::signatures),
        json::optional("prefs", &DeviceBundle::prefs),
    };
};

// Readers of one complete JSON text; a failure carries the reader's message.
Result<State> deserialize_state(std::string_view text);
Result<Known> deserialize_known(std::string_view text);
Result<SyncItemOut> deserialize_sync_item_out(std::string_view text);
Result<SyncPage> deserialize_sync_page(std::string_view text);
Result<SyncPushed> deserialize_sync_pushed(std::string_view text);
Result<DeviceBundle> deserialize_device_bundle(std::string_view text);
Result<BundledAccount> deserialize_bundled_account(std::string_view text);
Result<IdentitySeeds> deserialize_identity_seeds(std::string_view text);
Result<BackupPayload> deserialize_backup_payload(std::string_view text);

// The compact text of the State: "since", "keyId", "items", items by key.
std::string serialize_state(const State& state);

}  // namespace velta

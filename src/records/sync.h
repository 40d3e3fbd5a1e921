#pragma once
// Settings sync items as the sync service returns them, and the bundle that
// a newly linked device receives (identities, accounts, signatures, prefs).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "json/value.h"
#include "records/account.h"
#include "records/keys.h"
#include "records/outgoing.h"

namespace velta {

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

}  // namespace velta

#pragma once
// What the directory service answers: the signed-in account's view (its
// addresses, devices and keys), the keys of a recipient, and the pending key
// pairings between devices.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "records/keys.h"

namespace velta {

// One device registered for an address.
struct DeviceView {
    std::string fingerprint;
    std::string label;

    bool operator==(const DeviceView&) const = default;
};

// One address of the signed-in account.
struct AddressView {
    std::string email;
    bool verified = false;
    std::vector<DeviceView> devices;

    bool operator==(const AddressView&) const = default;
};

// The current key of the account.
struct AccountKeyView {
    std::string ed25519;
    std::vector<std::string> emails;
    std::optional<std::string> key_fingerprint;

    bool operator==(const AccountKeyView&) const = default;
};

// A retired key of the account.
struct PreviousKeyView {
    std::string ed25519;
    std::optional<std::string> key_fingerprint;
    std::optional<std::string> retired_at;

    bool operator==(const PreviousKeyView&) const = default;
};

// The directory's view of the signed-in account.
struct AccountView {
    std::string account_id;
    std::optional<AccountKeyView> key;
    std::vector<PreviousKeyView> previous_keys;
    std::vector<AddressView> addresses;

    bool operator==(const AccountView&) const = default;
};

// The directory's answer for a recipient address.
struct LookupResult {
    std::string email;
    std::vector<PublicBundle> bundles;
    std::vector<DeviceView> devices;

    bool operator==(const LookupResult&) const = default;
};

// The ephemeral public keys of one side of a pairing (base64).
struct EphPub {
    std::string x25519;
    std::string mlkem768;

    bool operator==(const EphPub&) const = default;
};

// One pairing waiting for this device.
struct PendingPairing {
    std::string pairing_id;
    EphPub eph_pub;
    std::string created_at;

    bool operator==(const PendingPairing&) const = default;
};

// The reply that lists the pending pairings.
struct Wrap {
    std::vector<PendingPairing> pairings;

    bool operator==(const Wrap&) const = default;
};

template <>
struct json::Record<DeviceView> {
    static constexpr std::string_view name = "DeviceView";
    static constexpr auto fields = std::tuple{
        json::required("fingerprint", &DeviceView::fingerprint),
        json::required("label", &DeviceView::label),
    };
};

template <>
struct json::Record<AddressView> {
    static constexpr std::string_view name = "AddressView";
    static constexpr auto fields = std::tuple{
        json::required("email", &AddressView::email),
        json::required("verified", &AddressView::verified),
        json::required("devices", &AddressView::devices),
    };
};

template <>
struct json::Record<AccountKeyView> {
    static constexpr std::string_view name = "AccountKeyView";
    static constexpr auto fields = std::tuple{
        json::required("ed25519", &AccountKeyView::ed25519),
        json::defaulted("emails", &AccountKeyView::emails),
        json::defaulted("keyFingerprint", &AccountKeyView::key_fingerprint),
    };
};

template <>
struct json::Record<PreviousKeyView> {
    static constexpr std::string_view name = "PreviousKeyView";
    static constexpr auto fields = std::tuple{
        json::required("ed25519", &PreviousKeyView::ed25519),
        json::defaulted("keyFingerprint", &PreviousKeyView::key_fingerprint),
        json::defaulted("retiredAt", &PreviousKeyView::retired_at),
    };
};

template <>
struct json::Record<AccountView> {
    static constexpr std::string_view name = "AccountView";
    static constexpr auto fields = std::tuple{
        json::required("accountId", &AccountView::account_id),
        json::defaulted("key", &AccountView::key),
        json::defaulted("previousKeys", &AccountView::previous_keys),
        json::required("addresses", &AccountView::addresses),
    };
};

template <>
struct json::Record<LookupResult> {
    static constexpr std::string_view name = "LookupResult";
    static constexpr auto fields = std::tuple{
        json::required("email", &LookupResult::email),
        json::required("bundles", &LookupResult::bundles),
        json::required("devices", &LookupResult::devices),
    };
};

template <>
struct json::Record<EphPub> {
    static constexpr std::string_view name = "EphPub";
    static constexpr auto fields = std::tuple{
        json::required("x25519", &EphPub::x25519),
        json::required("mlkem768", &EphPub::mlkem768),
    };
};

template <>
struct json::Record<PendingPairing> {
    static constexpr std::string_view name = "PendingPairing";
    static constexpr auto fields = std::tuple{
        json::required("pairingId", &PendingPairing::pairing_id),
        json::required("ephPub", &PendingPairing::eph_pub),
        json::required("createdAt", &PendingPairing::created_at),
    };
};

template <>
struct json::Record<Wrap> {
    static constexpr std::string_view name = "Wrap";
    static constexpr auto fields = std::tuple{
        json::required("pairings", &Wrap::pairings),
    };
};

}  // namespace velta

#pragma once
// The front end's views of transfer identities and of the directory account
// key, and of the key transfers between devices.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "records/keys.h"

namespace velta {

// One local transfer identity.
struct VltrIdentityView {
    std::string fingerprint;
    std::string key_fingerprint;  // of the identity's four public keys
    std::string email;
    std::string created_at;  // RFC 3339
    PublicBundle bundle;

    bool operator==(const VltrIdentityView&) const = default;
};

// A verified address of the directory account, and whether the account key
// is published for it.
struct AddressPublication {
    std::string email;
    bool published = false;

    bool operator==(const AddressPublication&) const = default;
};

struct AccountKeyStatus {
    bool published = false;  // the directory account has a key
    bool on_device = false;  // a local identity holds it
    std::optional<std::string> key_fingerprint;
    std::vector<AddressPublication> addresses;
    std::vector<VltrIdentityView> legacy;  // local identities other than the account key's

    bool operator==(const AccountKeyStatus&) const = default;
};

// A key transfer waiting for this device.
struct PendingTransfer {
    std::string pairing_id;
    std::string code;
    std::string created_at;  // as the directory reported it

    bool operator==(const PendingTransfer&) const = default;
};

struct KeyTransferStart {
    std::string pairing_id;
    std::string code;

    bool operator==(const KeyTransferStart&) const = default;
};

template <>
struct json::Record<VltrIdentityView> {
    using V = VltrIdentityView;
    static constexpr std::string_view name = "VltrIdentityView";
    static constexpr auto fields = std::tuple{
        json::required("fingerprint", &V::fingerprint),
        json::required("keyFingerprint", &V::key_fingerprint),
        json::required("email", &V::email),
        json::required("createdAt", &V::created_at),
        json::required("bundle", &V::bundle),
    };
};

template <>
struct json::Record<AddressPublication> {
    static constexpr std::string_view name = "AddressPublication";
    static constexpr auto fields = std::tuple{
        json::required("email", &AddressPublication::email),
        json::required("published", &AddressPublication::published),
    };
};

template <>
struct json::Record<AccountKeyStatus> {
    using S = AccountKeyStatus;
    static constexpr std::string_view name = "AccountKeyStatus";
    static constexpr auto fields = std::tuple{
        json::required("published", &S::published),
        json::required("onDevice", &S::on_device),
        json::optional("keyFingerprint", &S::key_fingerprint),
        json::required("addresses", &S::addresses),
        json::required("legacy", &S::legacy),
    };
};

template <>
struct json::Record<PendingTransfer> {
    static constexpr std::string_view name = "PendingTransfer";
    static constexpr auto fields = std::tuple{
        json::required("pairingId", &PendingTransfer::pairing_id),
        json::required("code", &PendingTransfer::code),
        json::required("createdAt", &PendingTransfer::created_at),
    };
};

template <>
struct json::Record<KeyTransferStart> {
    static constexpr std::string_view name = "KeyTransferStart";
    static constexpr auto fields = std::tuple{
        json::required("pairingId", &KeyTransferStart::pairing_id),
        json::required("code", &KeyTransferStart::code),
    };
};

}  // namespace velta

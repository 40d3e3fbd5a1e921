#pragma once
// What the directory service answers: the signed-in account's view (its
// addresses, devices and keys), the keys of a recipient, and the pending key
// pairings between devices; the directory client's status and sign-in
// outcome; and the address verifications waiting for their mail.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/enumeration.h"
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

// Bytes sealed to an EphPub (base64 texts). `fingerprint` names the
// identity inside a key transfer; it is empty otherwise.
struct Envelope {
    std::string eph_x25519;
    std::string mlkem_ct;
    std::string nonce;
    std::string ciphertext;
    std::string fingerprint;

    bool operator==(const Envelope&) const = default;
};

// One pairing waiting for this device.
struct PendingPairing {
    std::string pairing_id;
    EphPub eph_pub;
    std::string created_at;

    bool operator==(const PendingPairing&) const = default;
};

// One pairing as the service holds it; `sealed` once the keys were sent.
struct PairingState {
    EphPub eph_pub;
    std::optional<Envelope> sealed;
    std::string created_at;

    bool operator==(const PairingState&) const = default;
};

// The reply that lists the pending pairings.
struct Wrap {
    std::vector<PendingPairing> pairings;

    bool operator==(const Wrap&) const = default;
};

struct DirectoryStatus {
    std::string base_url;
    bool logged_in = false;  // a session token is stored
    std::optional<std::string> account_id;

    bool operator==(const DirectoryStatus&) const = default;
};

// What a directory sign-in did with the key backup.
enum class BackupOutcome : std::uint8_t { None, Saved, Restored, Error };

struct DirectoryLoginOutcome {
    BackupOutcome outcome = BackupOutcome::None;
    std::int64_t keys = 0;              // identities restored
    std::optional<std::string> detail;  // the reason of an error

    bool operator==(const DirectoryLoginOutcome&) const = default;
};

// An address whose verification mail is awaited.
struct Pending {
    std::string email;  // lower case
    std::string sender;
    std::string base_url;
    std::int64_t requested_at = 0;  // Unix seconds
    std::optional<std::string> nonce;
    std::vector<std::string> tried;

    bool operator==(const Pending&) const = default;
};

// The pending verifications by lower-cased address (setting
// autoverify_pending). A setting that is absent, unreadable or not an object
// of pending entries is no pending entries.
using PendingSet = std::map<std::string, Pending>;
PendingSet pending_from_setting(std::optional<std::string_view> setting);

template <>
struct json::Enum<BackupOutcome> {
    static constexpr std::array variants = {
        json::variant("none", BackupOutcome::None), json::variant("saved", BackupOutcome::Saved),
        json::variant("restored", BackupOutcome::Restored), json::variant("error", BackupOutcome::Error)};
};

template <>
struct json::Record<DirectoryStatus> {
    static constexpr std::string_view name = "DirectoryStatus";
    static constexpr auto fields = std::tuple{
        json::required("baseUrl", &DirectoryStatus::base_url),
        json::required("loggedIn", &DirectoryStatus::logged_in),
        json::optional("accountId", &DirectoryStatus::account_id),
    };
};

template <>
struct json::Record<DirectoryLoginOutcome> {
    static constexpr std::string_view name = "DirectoryLoginOutcome";
    static constexpr auto fields = std::tuple{
        json::required("outcome", &DirectoryLoginOutcome::outcome),
        json::required("keys", &DirectoryLoginOutcome::keys),
        json::optional("detail", &DirectoryLoginOutcome::detail),
    };
};

template <>
struct json::Record<Pending> {
    static constexpr std::string_view name = "Pending";
    static constexpr auto fields = std::tuple{
        json::required("email", &Pending::email),
        json::required("sender", &Pending::sender),
        json::required("baseUrl", &Pending::base_url),
        json::required("requestedAt", &Pending::requested_at),
        json::optional("nonce", &Pending::nonce),
        json::defaulted("tried", &Pending::tried),
    };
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
struct json::Record<Envelope> {
    static constexpr std::string_view name = "Envelope";
    static constexpr auto fields = std::tuple{
        json::required("ephX25519", &Envelope::eph_x25519),
        json::required("mlkemCt", &Envelope::mlkem_ct),
        json::required("nonce", &Envelope::nonce),
        json::required("ciphertext", &Envelope::ciphertext),
        json::required("fingerprint", &Envelope::fingerprint),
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
struct json::Record<PairingState> {
    static constexpr std::string_view name = "PairingState";
    static constexpr auto fields = std::tuple{
        json::required("ephPub", &PairingState::eph_pub),
        json::optional("sealed", &PairingState::sealed),
        json::required("createdAt", &PairingState::created_at),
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

#pragma once
// The replies of the directory and account services to the account,
// address, verification, sign-in, sender-check and device-link calls. Each
// is read from the reply text, so a repeated key is refused; records the
// front end receives back keep these key orders when written.

#include <optional>
#include <string>
#include <tuple>

#include "json/record.h"
#include "records/directory.h"

namespace velta {

// A new verification code was asked for.
struct ResendResult {
    std::string email;
    bool code_sent = false;
    std::optional<std::string> verify_token;
    std::optional<std::string> sender;  // the sender of the verification mail
    bool auto_verify = false;

    bool operator==(const ResendResult&) const = default;
};

// An address was added to the account; the fields of ResendResult in the
// service's own key order.
struct AddAddressResult {
    std::string email;
    std::optional<std::string> verify_token;
    bool code_sent = false;
    std::optional<std::string> sender;
    bool auto_verify = false;

    bool operator==(const AddAddressResult&) const = default;
};

// A verification code was submitted.
struct VerifyResult {
    std::string email;
    bool verified = false;

    bool operator==(const VerifyResult&) const = default;
};

// A sign-in to the account service.
struct LoginResult {
    std::string token;  // the session token
    std::string account_id;

    bool operator==(const LoginResult&) const = default;
};

// A new account.
struct SignupResult {
    std::string account_id;
    std::string email;
    std::optional<std::string> verify_token;
    bool code_sent = false;
    std::optional<std::string> sender;
    bool auto_verify = false;

    bool operator==(const SignupResult&) const = default;
};

// Whether the directory holds a sender's two signing keys.
struct Published {
    bool published = false;

    bool operator==(const Published&) const = default;
};

// The state of a device link, with the keys of the device that joined it.
struct LinkStatus {
    std::string status;
    std::optional<EphPub> eph_pub;

    bool operator==(const LinkStatus&) const = default;
};

// A new device link, offered to a second device.
struct LinkCreated {
    std::string link_id;
    std::string code;
    std::string expires_at;  // as the service writes it

    bool operator==(const LinkCreated&) const = default;
};

// What the offering device left for the joining one: once "delivered", the
// sealed bundle and the session it hands over.
struct LinkResult {
    std::string status;
    std::optional<Envelope> sealed;
    std::optional<std::string> session_token;
    std::optional<std::string> account_id;

    bool operator==(const LinkResult&) const = default;
};

template <>
struct json::Record<LinkCreated> {
    static constexpr std::string_view name = "LinkCreated";
    static constexpr auto fields = std::tuple{
        json::required("linkId", &LinkCreated::link_id),
        json::required("code", &LinkCreated::code),
        json::required("expiresAt", &LinkCreated::expires_at),
    };
};

template <>
struct json::Record<LinkResult> {
    static constexpr std::string_view name = "LinkResult";
    static constexpr auto fields = std::tuple{
        json::required("status", &LinkResult::status),
        json::defaulted("sealed", &LinkResult::sealed),
        json::defaulted("sessionToken", &LinkResult::session_token),
        json::defaulted("accountId", &LinkResult::account_id),
    };
};

template <>
struct json::Record<ResendResult> {
    static constexpr std::string_view name = "ResendResult";
    static constexpr auto fields = std::tuple{
        json::required("email", &ResendResult::email),
        json::defaulted("codeSent", &ResendResult::code_sent),
        json::optional("verifyToken", &ResendResult::verify_token),
        json::defaulted("sender", &ResendResult::sender),
        json::defaulted("autoVerify", &ResendResult::auto_verify),
    };
};

template <>
struct json::Record<AddAddressResult> {
    static constexpr std::string_view name = "AddAddressResult";
    static constexpr auto fields = std::tuple{
        json::required("email", &AddAddressResult::email),
        json::optional("verifyToken", &AddAddressResult::verify_token),
        json::defaulted("codeSent", &AddAddressResult::code_sent),
        json::defaulted("sender", &AddAddressResult::sender),
        json::defaulted("autoVerify", &AddAddressResult::auto_verify),
    };
};

template <>
struct json::Record<VerifyResult> {
    static constexpr std::string_view name = "VerifyResult";
    static constexpr auto fields = std::tuple{
        json::required("email", &VerifyResult::email),
        json::required("verified", &VerifyResult::verified),
    };
};

template <>
struct json::Record<LoginResult> {
    static constexpr std::string_view name = "LoginResult";
    static constexpr auto fields = std::tuple{
        json::required("token", &LoginResult::token),
        json::required("accountId", &LoginResult::account_id),
    };
};

template <>
struct json::Record<SignupResult> {
    static constexpr std::string_view name = "SignupResult";
    static constexpr auto fields = std::tuple{
        json::required("accountId", &SignupResult::account_id),
        json::required("email", &SignupResult::email),
        json::defaulted("verifyToken", &SignupResult::verify_token),
        json::defaulted("codeSent", &SignupResult::code_sent),
        json::defaulted("sender", &SignupResult::sender),
        json::defaulted("autoVerify", &SignupResult::auto_verify),
    };
};

template <>
struct json::Record<Published> {
    static constexpr std::string_view name = "Published";
    static constexpr auto fields = std::tuple{
        json::required("published", &Published::published),
    };
};

template <>
struct json::Record<LinkStatus> {
    static constexpr std::string_view name = "LinkStatus";
    static constexpr auto fields = std::tuple{
        json::required("status", &LinkStatus::status),
        json::defaulted("ephPub", &LinkStatus::eph_pub),
    };
};

}  // namespace velta

#pragma once
// A configured mail account and its servers. The JSON forms are declared
// beside these types; the accounts table maps the same fields to columns.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/enumeration.h"
#include "json/record.h"

namespace velta {

enum class Security : std::uint8_t { Ssl, Starttls, None };
enum class AuthMethod : std::uint8_t { Password, Oauth };
enum class IncomingProtocol : std::uint8_t { Imap, Pop3 };

struct Pop3Options {
    bool leave_on_server = true;
    std::optional<std::uint32_t> delete_after_days;

    bool operator==(const Pop3Options&) const = default;
};

struct Account {
    std::string id;
    std::string email;
    std::optional<std::string> display_name;
    std::string imap_host;
    std::uint16_t imap_port = 0;
    Security imap_security = Security::Ssl;
    std::string smtp_host;
    std::uint16_t smtp_port = 0;
    Security smtp_security = Security::Ssl;
    std::optional<std::string> color;
    std::int64_t created_at = 0;
    bool allow_invalid_certs = false;
    AuthMethod auth_method = AuthMethod::Password;
    std::optional<std::string> provider;
    IncomingProtocol protocol = IncomingProtocol::Imap;
    Pop3Options pop3;

    bool operator==(const Account&) const = default;
};

// The server block of a connection test.
struct ServerConfig {
    std::string imap_host;
    std::uint16_t imap_port = 0;
    Security imap_security = Security::Ssl;
    std::string smtp_host;
    std::uint16_t smtp_port = 0;
    Security smtp_security = Security::Ssl;
    bool allow_invalid_certs = false;
    IncomingProtocol protocol = IncomingProtocol::Imap;

    bool operator==(const ServerConfig&) const = default;
};

// Argument of the connection test.
struct TestRequest {
    std::string email;
    std::string password;
    std::optional<ServerConfig> server;

    bool operator==(const TestRequest&) const = default;
};

// Argument of saving an account; the password goes to the credential store.
struct SaveAccountRequest {
    Account account;
    std::string password;

    bool operator==(const SaveAccountRequest&) const = default;
};

// A server certificate the test refused, as the person checks it before accepting it.
struct RefusedCertificate {
    std::string sha256;  // of the whole certificate, "AB:CD:…"
    std::string subject;
    std::string issuer;
    std::int64_t not_before = 0;  // Unix seconds
    std::int64_t not_after = 0;
    // The SHA-256 of its public key, "AB:CD:…" (what a pin holds), and, when
    // the account signed in again pinned another key for that server, that one.
    std::optional<std::string> public_key;
    std::optional<std::string> pinned_key;
    // Which side sent it, "incoming" or "outgoing", and that server, "host:port".
    std::optional<std::string> side;
    std::optional<std::string> server;

    bool operator==(const RefusedCertificate&) const = default;
};

// The answer of a connection test.
struct ConnectionTestResult {
    bool imap_ok = false;
    bool smtp_ok = false;
    ServerConfig server;
    std::optional<std::string> message;  // what failed
    std::optional<RefusedCertificate> certificate;  // the first one refused, when one was
    // Every side's refused certificate: accepting trusts them all, so the person sees each.
    std::vector<RefusedCertificate> certificates;

    bool operator==(const ConnectionTestResult&) const = default;
};

// OAuth tokens of an account as a device-link bundle carries them.
struct OAuthTokens {
    std::string provider;
    std::string refresh_token;
    std::string access_token;
    std::int64_t expires_at = 0;

    bool operator==(const OAuthTokens&) const = default;
};

// Reads a connection-security word from free text (database rows, server
// discovery, provider settings), ASCII case ignored. Only the word "none"
// gives an unprotected connection: "starttls" gives starttls, and "ssl",
// "tls", an empty, unknown or misspelt word give ssl, the strictest setting.
Security security_from_text(std::string_view text);

template <>
struct json::Enum<Security> {
    static constexpr std::array variants = {json::variant("ssl", Security::Ssl),
                                            json::variant("starttls", Security::Starttls),
                                            json::variant("none", Security::None)};
};

template <>
struct json::Enum<AuthMethod> {
    static constexpr std::array variants = {json::variant("password", AuthMethod::Password),
                                            json::variant("oauth", AuthMethod::Oauth)};
};

template <>
struct json::Enum<IncomingProtocol> {
    static constexpr std::array variants = {json::variant("imap", IncomingProtocol::Imap),
                                            json::variant("pop3", IncomingProtocol::Pop3)};
};

template <>
struct json::Record<Pop3Options> {
    static constexpr std::string_view name = "Pop3Options";
    static constexpr auto fields = std::tuple{
        json::defaulted("leaveOnServer", &Pop3Options::leave_on_server),
        json::defaulted("deleteAfterDays", &Pop3Options::delete_after_days),
    };
};

template <>
struct json::Record<Account> {
    using A = Account;
    static constexpr std::string_view name = "Account";
    static constexpr auto fields = std::tuple{
        json::required("id", &A::id),
        json::required("email", &A::email),
        json::optional("displayName", &A::display_name),
        json::required("imapHost", &A::imap_host),
        json::required("imapPort", &A::imap_port),
        json::required("imapSecurity", &A::imap_security),
        json::required("smtpHost", &A::smtp_host),
        json::required("smtpPort", &A::smtp_port),
        json::required("smtpSecurity", &A::smtp_security),
        json::optional("color", &A::color),
        json::required("createdAt", &A::created_at),
        json::defaulted("allowInvalidCerts", &A::allow_invalid_certs),
        json::defaulted("authMethod", &A::auth_method),
        json::defaulted("provider", &A::provider),
        json::defaulted("protocol", &A::protocol),
        json::defaulted("pop3", &A::pop3),
    };
};

template <>
struct json::Record<ServerConfig> {
    using S = ServerConfig;
    static constexpr std::string_view name = "ServerConfig";
    static constexpr auto fields = std::tuple{
        json::required("imapHost", &S::imap_host),
        json::required("imapPort", &S::imap_port),
        json::required("imapSecurity", &S::imap_security),
        json::required("smtpHost", &S::smtp_host),
        json::required("smtpPort", &S::smtp_port),
        json::required("smtpSecurity", &S::smtp_security),
        json::defaulted("allowInvalidCerts", &S::allow_invalid_certs),
        json::defaulted("protocol", &S::protocol),
    };
};

template <>
struct json::Record<TestRequest> {
    static constexpr std::string_view name = "TestRequest";
    static constexpr auto fields = std::tuple{
        json::required("email", &TestRequest::email),
        json::required("password", &TestRequest::password),
        json::optional("server", &TestRequest::server),
    };
};

template <>
struct json::Record<SaveAccountRequest> {
    static constexpr std::string_view name = "SaveAccountRequest";
    static constexpr auto fields = std::tuple{
        json::required("account", &SaveAccountRequest::account),
        json::required("password", &SaveAccountRequest::password),
    };
};

template <>
struct json::Record<RefusedCertificate> {
    static constexpr std::string_view name = "RefusedCertificate";
    static constexpr auto fields = std::tuple{
        json::required("sha256", &RefusedCertificate::sha256),
        json::required("subject", &RefusedCertificate::subject),
        json::required("issuer", &RefusedCertificate::issuer),
        json::required("notBefore", &RefusedCertificate::not_before),
        json::required("notAfter", &RefusedCertificate::not_after),
        json::defaulted("publicKey", &RefusedCertificate::public_key).omit_if_absent(),
        json::defaulted("pinnedKey", &RefusedCertificate::pinned_key).omit_if_absent(),
        json::defaulted("side", &RefusedCertificate::side).omit_if_absent(),
        json::defaulted("server", &RefusedCertificate::server).omit_if_absent(),
    };
};

template <>
struct json::Record<ConnectionTestResult> {
    static constexpr std::string_view name = "ConnectionTestResult";
    static constexpr auto fields = std::tuple{
        json::required("imapOk", &ConnectionTestResult::imap_ok),
        json::required("smtpOk", &ConnectionTestResult::smtp_ok),
        json::required("server", &ConnectionTestResult::server),
        json::optional("message", &ConnectionTestResult::message),
        json::defaulted("certificate", &ConnectionTestResult::certificate).omit_if_absent(),
        json::defaulted("certificates", &ConnectionTestResult::certificates).omit_if_absent(),
    };
};

template <>
struct json::Record<OAuthTokens> {
    static constexpr std::string_view name = "OAuthTokens";
    static constexpr auto fields = std::tuple{
        json::required("provider", &OAuthTokens::provider),
        json::required("refreshToken", &OAuthTokens::refresh_token),
        json::required("accessToken", &OAuthTokens::access_token),
        json::required("expiresAt", &OAuthTokens::expires_at),
    };
};

}  // namespace velta

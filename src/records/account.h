#pragma once
// A configured mail account and its servers. The JSON forms are declared
// beside these types; the accounts table maps the same fields to columns.

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace velta

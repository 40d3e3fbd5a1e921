#pragma once
// The server end of one TLS connection and how far it is trusted.

#include <cstdint>
#include <optional>
#include <string>

#include "records/account.h"

namespace velta::tls {

struct TlsTarget {
    std::string host;  // DNS name or address literal: SNI and the name check
    std::uint16_t port = 0;
    // Trust on first use instead of the anchors (never for OAuth accounts:
    // build it with relaxed_validation()).
    bool allow_invalid_certs = false;
    // The saved account whose pin is checked and made; a connection test
    // names its own (kTestPinAccount) and pins into a store of its own.
    std::optional<std::string> pin_account;
};

// OAuth accounts never skip validation, whatever their flag says.
inline bool relaxed_validation(const Account& account) {
    return account.allow_invalid_certs && account.auth_method != AuthMethod::Oauth;
}

// The target for one of the account's servers. An account without an id
// (not saved yet) makes no pin.
inline TlsTarget tls_target_for(const Account& account, std::string host, std::uint16_t port) {
    TlsTarget t;
    t.host = std::move(host);
    t.port = port;
    t.allow_invalid_certs = relaxed_validation(account);
    if (!account.id.empty()) t.pin_account = account.id;
    return t;
}

}  // namespace velta::tls

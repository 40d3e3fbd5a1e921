/*
 * Builds the display texts of errors and decides from their typed fields, not their words, whether
 * a sign-in was refused.
 */
#include "core/app_error.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace velta {

std::string KeyringError::text() const {
    switch (kind) {
        case Kind::PlatformFailure: return "Platform secure storage failure: " + detail;
        case Kind::NoStorageAccess: return "Couldn't access platform secure storage: " + detail;
        case Kind::NoEntry: return "No matching entry found in secure storage";
        case Kind::BadEncoding: return "Data is not UTF-8 encoded";
        case Kind::TooLong:
            return fmt::format("Attribute '{}' is longer than platform limit of {} chars", detail,
                               number);
        case Kind::Invalid: return fmt::format("Attribute {} is invalid: {}", detail, reason);
        case Kind::Ambiguous:
            return fmt::format("Entry is matched by {} credentials: {}", number, detail);
    }
    // Reached just when kind holds a value outside its enumerators.
    return detail;
}

std::string_view AppError::prefix() const {
    // Indexed by the number of Kind, so the order must follow that enum and a new kind needs its
    // entry here. The last two, Message and Session, show no prefix.
    static constexpr std::array<std::string_view, 13> prefixes = {
        "I/O: ",  "database: ", "keyring: ", "secret store: ", "IMAP: ",     "SMTP: ", "POP3: ",
        "TLS: ",  "parse: ",    "not found: ", "invalid: ",     "",           "",
    };
    return prefixes[static_cast<std::size_t>(kind_)];
}

std::string AppError::text() const {
    std::string out(prefix());
    out += text_;
    return out;
}

bool AppError::is_refused_sign_in() const {
    // A temporary refusal does not answer no by itself: the kind and reason below still decide.
    if (sign_in_ && !sign_in_->temporary) return true;
    if (kind_ == Kind::Keyring) return keyring_.kind == KeyringError::Kind::NoEntry;
    if (kind_ != Kind::Session) return false;
    auto r = static_cast<std::uint8_t>(reason_);
    // The range runs from PasswordMissing to CredentialsRejected and relies on the enum's numbers.
    return r >= 1 && r <= 4;
}

}  // namespace velta

#pragma once
// The back end's one error type. Its display text is the only rendering that
// reaches the front end, logs and status records, so the prefixes are fixed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/transport_failure.h"

namespace velta {

// Why a mail session or sign-in could not go on.
enum class SessionReason : std::uint8_t {
    Transport = 0,
    PasswordMissing = 1,
    TokensMissing = 2,
    AuthorizationExpired = 3,
    CredentialsRejected = 4,
    UnreadableReply = 5,
    CommandRefused = 6,
};

// A credential-store failure; rendered after "keyring: ".
struct KeyringError {
    enum class Kind : std::uint8_t {
        PlatformFailure,   // the store failed
        NoStorageAccess,   // the store could not be reached
        NoEntry,           // nothing stored for the service and user
        BadEncoding,       // the stored secret is not UTF-8
        TooLong,           // an attribute over the store's limit
        Invalid,           // an attribute rejected
        Ambiguous,         // several entries match
    };
    Kind kind = Kind::PlatformFailure;
    std::string detail;     // failure detail, or the attribute name
    std::string reason;     // Invalid: the reason
    std::uint32_t number = 0;  // TooLong: the limit; Ambiguous: the count

    std::string text() const;
};

// A refusal of the sign-in step itself (IMAP LOGIN or AUTHENTICATE, POP3
// PASS or AUTH, SMTP AUTH), kept beside the display text, which it never
// changes: the watchers tell refused credentials from it, not from words.
struct SignInRefusal {
    // The server's response code: "AUTHENTICATIONFAILED", "AUTH", "535";
    // empty when the answer had none.
    std::string code;
    // The server asked to come back later (mailbox in use, service down):
    // the credentials were not judged.
    bool temporary = false;
};

class AppError {
public:
    enum class Kind : std::uint8_t {
        Io = 0,
        Database = 1,
        Keyring = 2,
        SecretStore = 3,
        Imap = 4,
        Smtp = 5,
        Pop3 = 6,
        Tls = 7,
        Parse = 8,
        NotFound = 9,
        Invalid = 10,
        Message = 11,
        Session = 12,
    };

    static AppError io(std::string os_text) { return {Kind::Io, std::move(os_text)}; }
    static AppError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
    // `code` is the engine's result code when there is one (SQLITE_BUSY and so on).
    static AppError database(std::string text, int code = 0) {
        AppError e{Kind::Database, std::move(text)};
        e.db_code_ = code;
        return e;
    }
    static AppError keyring(KeyringError k) {
        AppError e{Kind::Keyring, k.text()};
        e.keyring_ = std::move(k);
        return e;
    }
    static AppError secret_store(std::string t) { return {Kind::SecretStore, std::move(t)}; }
    static AppError imap(std::string t) { return {Kind::Imap, std::move(t)}; }
    static AppError smtp(std::string t) { return {Kind::Smtp, std::move(t)}; }
    static AppError pop3(std::string t) { return {Kind::Pop3, std::move(t)}; }
    static AppError tls(std::string t) { return {Kind::Tls, std::move(t)}; }
    static AppError parse(std::string t) { return {Kind::Parse, std::move(t)}; }
    static AppError not_found(std::string t) { return {Kind::NotFound, std::move(t)}; }
    static AppError invalid(std::string t) { return {Kind::Invalid, std::move(t)}; }
    static AppError message(std::string t) { return {Kind::Message, std::move(t)}; }
    static AppError session(std::string t, SessionReason r) {
        AppError e{Kind::Session, std::move(t)};
        e.reason_ = r;
        return e;
    }

    Kind kind() const { return kind_; }
    // The carried text (for Io, Database and Keyring: the inner error's own text).
    const std::string& inner() const { return text_; }
    SessionReason reason() const { return reason_; }
    int db_code() const { return db_code_; }
    const KeyringError* keyring_error() const {
        return kind_ == Kind::Keyring ? &keyring_ : nullptr;
    }

    // The display text: kind prefix + inner text, or the bare text for
    // Message and Session.
    std::string text() const;

    // The sign-in mark, when the sign-in step refused (see SignInRefusal).
    const SignInRefusal* sign_in_refusal() const { return sign_in_ ? &*sign_in_ : nullptr; }
    AppError with_sign_in_refusal(SignInRefusal r) && {
        sign_in_ = std::move(r);
        return std::move(*this);
    }
    // The transport failure behind the error (see TransportMark).
    const TransportMark& transport() const { return transport_; }
    // The error's own words before the failure as the network code wrote it
    // (a wrapper's "connect h:993 — "); empty when the failure is all it says.
    const std::string& transport_head() const { return head_; }
    // The whole inner text is the network code's English for `failure`;
    // `detail` its system's or library's words, `step` the step it names first.
    AppError with_transport(TransportFailure failure, std::string detail = {},
                            TransportStep step = TransportStep::Unnamed) && {
        return std::move(*this).with_transport(TransportMark{failure, step, std::move(detail)});
    }
    AppError with_transport(TransportMark mark) && {
        transport_ = std::move(mark);
        head_.clear();
        return std::move(*this);
    }
    // `failure` decides, but the inner text already says it in the UI language:
    // it is the worded detail, shown as it is.
    AppError with_worded_transport(TransportFailure failure) && {
        return std::move(*this).with_transport(TransportMark{failure, TransportStep::Unnamed, text_, true});
    }
    // This error's own words followed by `cause`'s inner text, with its failure.
    AppError with_transport_of(const AppError& cause) && {
        head_ = text_ + cause.head_;
        text_ += cause.text_;
        transport_ = cause.transport_;
        return std::move(*this);
    }
    // The kind's display prefix ("TLS: "; empty for Message and Session).
    std::string_view prefix() const;

    // The same display text as a classified session error; the sign-in and
    // transport marks go along.
    AppError as_session(SessionReason r) const {
        AppError e = session(text(), r);
        e.sign_in_ = sign_in_;
        e.transport_ = transport_;
        e.head_ = std::string(prefix()) + head_;
        return e;
    }

    // Refused or missing credentials: a session error of classes 1 to 4, a
    // missing credential-store entry, or a sign-in refusal that is not a
    // temporary one. The display text plays no part.
    bool is_refused_sign_in() const;
    // Start-up: the key-error flag of the start-up status.
    bool is_key_error() const { return kind_ == Kind::Keyring || kind_ == Kind::SecretStore; }

private:
    AppError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}

    Kind kind_;
    std::string text_;
    SessionReason reason_ = SessionReason::Transport;
    int db_code_ = 0;
    KeyringError keyring_{};
    std::optional<SignInRefusal> sign_in_;
    TransportMark transport_{};
    std::string head_;
};

}  // namespace velta

#pragma once
// The IMAP client's own errors and their conversions to AppError.

#include <optional>
#include <string>

#include "core/app_error.h"
#include "mail/imap/response.h"

namespace velta::imap {

struct ImapError {
    enum class Kind { Io, Bad, No, ConnectionLost, Parse, Validate, Append };
    Kind kind = Kind::Io;
    std::string detail;
    std::optional<std::string> code;  // the response code's name of a NO or BAD
    // Set on a NO or BAD to LOGIN or AUTHENTICATE; both conversions below
    // hand it on to the AppError.
    std::optional<SignInRefusal> sign_in;
    // Io and ConnectionLost: what failed on the connection, as the
    // conversions below carry it.
    TransportMark transport;

    static ImapError io(std::string d, TransportMark failed = {}) {
        return {Kind::Io, std::move(d), std::nullopt, std::nullopt, std::move(failed)};
    }
    static ImapError parse(std::string d) { return {Kind::Parse, std::move(d), std::nullopt, std::nullopt}; }
    static ImapError validate(std::string d) { return {Kind::Validate, std::move(d), std::nullopt, std::nullopt}; }
    static ImapError connection_lost(TransportMark failed = {}) {
        return {Kind::ConnectionLost, {}, std::nullopt, std::nullopt, std::move(failed)};
    }
    static ImapError append() { return {Kind::Append, {}, std::nullopt, std::nullopt}; }
    // A tagged NO or BAD (other statuses are not refusals).
    static ImapError refused(const StatusReply& reply);
    // The same refusal, answered to the sign-in command: marked with its
    // response code.
    static ImapError refused_sign_in(const StatusReply& reply);

    // "io: ...", "bad response: ...", "no response: ...", "connection lost",
    // "parse: ...", "validate: ...", "could not append mail to mailbox".
    std::string text() const;
    bool is_refusal() const { return kind == Kind::Bad || kind == Kind::No; }
};

// The general conversion: always the IMAP kind with the display text.
AppError to_app_error(const ImapError& e);
// NO and BAD become the classified kind, class 6 ("IMAP: " + display text);
// the rest the IMAP kind.
AppError imap_error_to_app_error(ImapError e);

}  // namespace velta::imap

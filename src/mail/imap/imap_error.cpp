/*
 * Builds refusal errors from server replies, gives each error its display text and converts it to
 * the application's error type. A refusal keeps its response code both as a field and inside the
 * text. The two conversions part ways only for NO and BAD, and both pass a sign-in mark on.
 */
#include "mail/imap/imap_error.h"

namespace velta::imap {

std::string_view status_name(Status s) {
    switch (s) {
        case Status::Ok: return "OK";
        case Status::No: return "NO";
        case Status::Bad: return "BAD";
        case Status::PreAuth: return "PREAUTH";
        case Status::Bye: return "BYE";
    }
    // Reached only by a value outside the enum.
    return "OK";
}

ImapError ImapError::refused(const StatusReply& reply) {
    // Only BAD becomes Bad; any other status becomes No.
    ImapError e{reply.status == Status::Bad ? Kind::Bad : Kind::No, reply.text};
    // Code "NOPERM" without arguments and the text "Denied" give "[NOPERM] Denied"; arguments
    // would follow the name after a space.
    if (reply.code) {
        e.code = reply.code->name;
        // The code stays in the text: callers look for the server's words.
        e.detail = "[" + reply.code->name + (reply.code->args.empty() ? "" : " " + reply.code->args) +
                   "] " + reply.text;
    }
    return e;
}

ImapError ImapError::refused_sign_in(const StatusReply& reply) {
    ImapError e = refused(reply);
    // UNAVAILABLE and INUSE (RFC 5530) say nothing about the credentials.
    const std::string code = e.code.value_or("");
    // The flag is true for these two codes only. A reply without a code gives an empty string and
    // false.
    e.sign_in = SignInRefusal{code, code == "UNAVAILABLE" || code == "INUSE"};
    return e;
}

std::string ImapError::text() const {
    switch (kind) {
        case Kind::Io: return "io: " + detail;
        case Kind::Bad: return "bad response: " + detail;
        case Kind::No: return "no response: " + detail;
        case Kind::ConnectionLost: return "connection lost";
        case Kind::Parse: return "parse: " + detail;
        case Kind::Validate: return "validate: " + detail;
        case Kind::Append: return "could not append mail to mailbox";
    }
    return detail;
}

AppError to_app_error(const ImapError& e) {
    AppError out = AppError::imap(e.text());
    // Other kinds did not fail on the connection, so their transport mark is not handed on.
    if (e.kind == ImapError::Kind::Io || e.kind == ImapError::Kind::ConnectionLost)
        out = std::move(out).with_transport(e.transport);
    if (e.sign_in) return std::move(out).with_sign_in_refusal(*e.sign_in);
    return out;
}

AppError imap_error_to_app_error(ImapError e) {
    if (!e.is_refusal()) return to_app_error(e);
    AppError out = AppError::session("IMAP: " + e.text(), SessionReason::CommandRefused);
    if (e.sign_in) return std::move(out).with_sign_in_refusal(std::move(*e.sign_in));
    return out;
}

}  // namespace velta::imap

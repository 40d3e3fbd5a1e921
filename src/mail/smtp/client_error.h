#pragma once
// The SMTP client's own error classes and their display texts; they reach
// the user as the message of an SMTP-kind AppError.

#include <string>
#include <string_view>

#include "core/app_error.h"
#include "mail/smtp/reply.h"

namespace velta::mail {

struct SmtpClientError {
    enum class Class { Transient, Permanent, Response, Client, Network, Connection, Tls, Shutdown };
    Class cls = Class::Client;
    int code = 0;       // the reply code of a refused command
    std::string cause;  // empty when there is none
    // Network and Connection: what failed, as every client carries it; the
    // step is the class's.
    TransportMark mark;

    static SmtpClientError refused(const SmtpReply& r) {
        return {r.transient() ? Class::Transient : Class::Permanent, r.code, r.text()};
    }
    static SmtpClientError response(std::string cause = {}) { return {Class::Response, 0, std::move(cause)}; }
    static SmtpClientError client(std::string cause) { return {Class::Client, 0, std::move(cause)}; }
    static SmtpClientError network(std::string cause, TransportFailure f = TransportFailure::None) {
        return failed(Class::Network, std::move(cause), f);
    }
    static SmtpClientError connection(std::string cause, TransportFailure f = TransportFailure::None) {
        return failed(Class::Connection, std::move(cause), f);
    }
    // The connect's or the handshake's error as the cause, with its failure.
    static SmtpClientError connection(const AppError& cause);
    // A failed read or write's English words and mark.
    static SmtpClientError network(std::string cause, TransportMark mark) {
        return {Class::Network, 0, std::move(cause), std::move(mark)};
    }
    static SmtpClientError tls(std::string cause) { return {Class::Tls, 0, std::move(cause)}; }
    static SmtpClientError shutdown() { return {Class::Shutdown, 0, {}}; }

    // The class text, then ": " and the cause when there is one.
    std::string text() const;
    AppError to_app_error() const;

private:
    // The cause is the failure's whole English; without words of the
    // program's for it, the cause is its detail.
    static SmtpClientError failed(Class cls, std::string cause, TransportFailure f) {
        std::string detail = f == TransportFailure::None ? cause : std::string();
        return {cls, 0, std::move(cause), TransportMark{f, TransportStep::Unnamed, std::move(detail)}};
    }
};

// `error` as an SMTP-kind error: itself when it is one (never "SMTP: SMTP: …"),
// else "SMTP: " before its whole text; its failure and sign-in mark go along.
AppError as_smtp_error(AppError error);

namespace smtp_text {
inline constexpr std::string_view kNoStarttls = "STARTTLS is not supported on this server";
inline constexpr std::string_view kNoMechanism = "No compatible authentication mechanism was found";
inline constexpr std::string_view kNoSmtpUtf8 = "Envelope contains non-ascii chars but server does not support SMTPUTF8";
inline constexpr std::string_view kNo8BitMime = "Message contains non-ascii chars but server does not support 8BITMIME";
inline constexpr std::string_view kIncomplete = "incomplete response";
inline constexpr std::string_view kTooManyChallenges = "Unexpected number of challenges";
inline constexpr std::string_view kTimedOut = "connection timed out";
inline constexpr std::string_view kNoAddress = "could not resolve to any supported address";
}  // namespace smtp_text

}  // namespace velta::mail

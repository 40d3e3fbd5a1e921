/*
 * Turns SMTP client failures into display text and then into SMTP-kind AppErrors. text() builds
 * the words, to_app_error() wraps them and adds the transport mark where the class has one, and
 * as_smtp_error() rewraps errors of other kinds.
 */
#include "mail/smtp/client_error.h"

#include <fmt/format.h>


namespace velta::mail {

std::string SmtpClientError::text() const {
    std::string head;
    switch (cls) {
        case Class::Transient: head = fmt::format("transient error ({})", code); break;
        case Class::Permanent: head = fmt::format("permanent error ({})", code); break;
        case Class::Response: head = "response error"; break;
        case Class::Client: head = "internal client error"; break;
        case Class::Network: head = "network error"; break;
        case Class::Connection: head = "Connection error"; break;
        case Class::Tls: head = "tls error"; break;
        case Class::Shutdown: head = "transport has been shut down"; break;
    }
    // A refusal with code 550 and cause "no such user" reads "permanent error (550): no such
    // user"; without a cause the class text stands alone.
    if (cause.empty()) return head;
    return head + ": " + cause;
}

SmtpClientError SmtpClientError::connection(const AppError& cause) {
    SmtpClientError e{Class::Connection, 0, cause.inner(), cause.transport()};
    // Without a failure, the cause is all there is to tell.
    if (e.mark.failure == TransportFailure::None && e.mark.detail.empty()) e.mark.detail = cause.inner();
    return e;
}

AppError SmtpClientError::to_app_error() const {
    AppError e = AppError::smtp(text());
    // Other classes return here, so whatever their mark holds is dropped.
    if (cls != Class::Connection && cls != Class::Network) return e;
    // Copied because the method is const; the step is then overwritten from the class, whatever
    // the mark carried before.
    TransportMark m = mark;
    m.step = cls == Class::Connection ? TransportStep::Connect : TransportStep::Exchange;
    return std::move(e).with_transport(std::move(m));
}

AppError as_smtp_error(AppError error) {
    if (error.kind() == AppError::Kind::Smtp) return error;
    AppError out = AppError::smtp(std::string(error.prefix())).with_transport_of(error);
    if (const SignInRefusal* mark = error.sign_in_refusal()) return std::move(out).with_sign_in_refusal(*mark);
    return out;
}

}  // namespace velta::mail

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
    if (cause.empty()) return head;
    return head + ": " + cause;
}

SmtpClientError SmtpClientError::connection(const AppError& cause) {
    // A cause in words of its own before the failure, or already worded, is kept whole.
    const std::optional<std::string>& head = cause.transport_head();
    if (!head || !head->empty()) return connection(cause.inner());
    SmtpClientError e = connection(cause.inner(), cause.transport().failure);
    e.detail = cause.transport().detail;
    return e;
}

AppError SmtpClientError::to_app_error() const {
    AppError e = AppError::smtp(text());
    if (cls == Class::Connection) return std::move(e).with_transport(failure, detail, TransportStep::Connect);
    if (cls == Class::Network) return std::move(e).with_transport(failure, detail, TransportStep::Exchange);
    return e;
}

}  // namespace velta::mail

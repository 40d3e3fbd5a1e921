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

}  // namespace velta::mail

#include "mail/smtp/server_name.h"

#include "mail/tls/tls_handshake.h"

namespace velta::mail {

std::optional<std::string> smtp_server_name_error(const std::string& host) { return tls::server_name_error(host); }

}  // namespace velta::mail

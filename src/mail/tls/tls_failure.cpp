#include "mail/tls/tls_failure.h"

#include <boost/asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "mail/tls/tcp_connect.h"

namespace velta::tls {

namespace {

// The TLS library's own error packed in `ec`, or 0 for another category's.
unsigned long ssl_library_error(const boost::system::error_code& ec) {
    if (ec.category() != asio::error::get_ssl_category()) return 0;
    const auto code = static_cast<unsigned long>(static_cast<unsigned int>(ec.value()));
    return ERR_GET_LIB(code) == ERR_LIB_SSL ? code : 0;
}

}  // namespace

bool refused_by_check(const boost::system::error_code& ec) {
    const unsigned long code = ssl_library_error(ec);
    return code != 0 && ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED;
}

TransportFailure stream_failure(const boost::system::error_code& ec) {
    const unsigned long code = ssl_library_error(ec);
    if (code != 0 && ERR_GET_REASON(code) >= SSL_AD_REASON_OFFSET) return TransportFailure::HandshakeFailed;
    return socket_failure(ec);
}

StreamFault stream_fault(const boost::system::error_code& ec) {
    const TransportFailure failure = stream_failure(ec);
    std::string words = ec.message();
    // Where the failure has no words of the program's, the library's are its detail.
    std::string detail =
        failure == TransportFailure::None || failure == TransportFailure::HandshakeFailed ? words : std::string();
    return {std::move(words), {failure, TransportStep::Exchange, std::move(detail)}};
}

}  // namespace velta::tls

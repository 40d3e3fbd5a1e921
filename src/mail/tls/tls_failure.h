#pragma once
// What a TLS connection's failure says failed, read one way for every mail
// protocol, so no side tells the same failure by another kind. The library's
// reason numbers are read together with the library that gave them: the same
// number belongs to the certificate check in one library and to something
// else entirely in another (ASN1, X509, EVP, ...).

#include <string>

#include <boost/system/error_code.hpp>

#include "core/transport_failure.h"

namespace velta::tls {

// Whether the TLS library ended a handshake because the certificate check
// refused the chain or the name; the relaxed check never does, whatever the
// chain's own verdict was.
bool refused_by_check(const boost::system::error_code& ec);

// What a failed read or write on a connection says failed: the socket's by
// its code, a TLS alert of the server's the handshake's (TLS 1.3 servers
// refuse a client's certificate after the client's handshake is done).
TransportFailure stream_failure(const boost::system::error_code& ec);

// A failed read or write on the connection's exchange: the system's or the
// TLS library's words, as every client shows them, and the mark that tells
// what failed.
struct StreamFault {
    std::string text;
    TransportMark mark;
};
StreamFault stream_fault(const boost::system::error_code& ec);

}  // namespace velta::tls

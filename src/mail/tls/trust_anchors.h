#pragma once
// The certificates a TLS client trusts, and the client context built on them.
// The built-in set is parsed once into one shared read-only store; the
// context is built once per set, so a handshake never reads roots again.
// A test builds its own set from its CA; a release build has no other road
// to add anchors.

#include <memory>
#include <string_view>

#include <boost/asio/ssl/context.hpp>
#include <openssl/x509_vfy.h>

#include "core/async.h"
#include "core/result.h"

namespace velta::tls {

class TrustAnchors {
public:
    // The embedded roots. Shared; built on first use.
    static std::shared_ptr<const TrustAnchors> builtin();
    // Anchors from PEM text (one or more certificates): tests' own CA.
    static Result<std::shared_ptr<const TrustAnchors>> from_pem(std::string_view pem);

    ~TrustAnchors();
    TrustAnchors(const TrustAnchors&) = delete;
    TrustAnchors& operator=(const TrustAnchors&) = delete;

    // Read-only: for path validation elsewhere (S/MIME).
    X509_STORE* store() const { return store_; }
    std::size_t count() const { return count_; }
    // TLS 1.2/1.3 client context verifying against `store()`.
    asio::ssl::context& client_context() const { return *context_; }

private:
    TrustAnchors(X509_STORE* store, std::size_t count);

    X509_STORE* store_;
    std::size_t count_;
    std::unique_ptr<asio::ssl::context> context_;
};

}  // namespace velta::tls

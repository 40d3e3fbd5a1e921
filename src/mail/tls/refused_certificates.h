#pragma once
// The certificates a strict handshake refused, as a person checks one before
// trusting it: the certificate's SHA-256 fingerprint, its subject, its issuer
// and its validity. A connection test hands the first one to the set-up, which
// shows it beside the offer to accept the certificate.

#include <openssl/x509.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace velta::tls {

struct CertificateSummary {
    std::string sha256;   // of the whole certificate, upper-case hex pairs joined by ":"
    std::string subject;  // RFC 2253 form, "CN=mail.example.org,O=Example"
    std::string issuer;
    std::int64_t not_before = 0;  // Unix seconds
    std::int64_t not_after = 0;

    bool operator==(const CertificateSummary&) const = default;
};

CertificateSummary certificate_summary(X509* cert);

// Shared by the connections of one test; safe from any thread.
class RefusedCertificates {
public:
    void note(CertificateSummary summary);
    // The first certificate refused, if any.
    std::optional<CertificateSummary> first() const;

private:
    mutable std::mutex mu_;
    std::optional<CertificateSummary> first_;
};

}  // namespace velta::tls

#pragma once
// The certificates a strict handshake refused, as a person checks one before
// trusting it: the certificate's SHA-256 fingerprint, its subject, its issuer
// and its validity, with the server that sent it, why it was refused and its
// key as a pin holds it. A connection test hands them to the set-up, which
// shows each beside the offer to accept them: the offer trusts every one.

#include <openssl/x509.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

struct RefusedLeaf {
    std::string host;
    std::uint16_t port = 0;
    std::string reason;      // the verifier's words, "self-signed certificate"
    std::string public_key;  // as pins hold it, public_key_fingerprint()
    CertificateSummary certificate;
};

// Shared by the connections of one test; safe from any thread.
class RefusedCertificates {
public:
    // The first one refused for each server is kept.
    void note(RefusedLeaf leaf);
    // The first certificate refused, if any.
    std::optional<RefusedLeaf> first() const;
    // One per server, in the order they were refused.
    std::vector<RefusedLeaf> all() const;

private:
    mutable std::mutex mu_;
    std::vector<RefusedLeaf> leaves_;
};

}  // namespace velta::tls

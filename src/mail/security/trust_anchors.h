#pragma once
// The certification authorities S/MIME signatures are validated against:
// whole certificates (the path validator needs them), indexed by subject.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mail/security/der/der_element.h"

struct x509_store_st;

namespace velta::mail {

class TrustAnchors {
public:
    // Certificates that do not parse are left out.
    explicit TrustAnchors(std::span<const ByteView> certificate_ders);
    ~TrustAnchors();
    TrustAnchors(const TrustAnchors&) = delete;
    TrustAnchors& operator=(const TrustAnchors&) = delete;

    std::size_t size() const { return ders_.size(); }
    // The anchors whose subject Name element equals `subject_der`.
    std::vector<ByteView> with_subject(ByteView subject_der) const;
    std::vector<ByteView> certificates() const { return {ders_.begin(), ders_.end()}; }
    // Read-only once built; shared by concurrent validations.
    x509_store_st* store() const { return store_; }

private:
    std::vector<std::vector<std::uint8_t>> ders_;
    std::multimap<std::string, std::size_t> by_subject_;
    x509_store_st* store_ = nullptr;
};

// The built-in public roots, built on first use and kept for the process.
const TrustAnchors& builtin_trust_anchors();

}  // namespace velta::mail

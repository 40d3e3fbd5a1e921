/*
 * Parses each root and keeps it in two forms: its DER bytes, found through a subject index, and an
 * entry in an OpenSSL store for path building. The index holds positions in `ders_`, so both must
 * grow in step.
 */
#include "mail/security/trust_anchors.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "mail/tls/builtin_roots.h"

namespace velta::mail {

TrustAnchors::TrustAnchors(std::span<const ByteView> certificate_ders) : store_(X509_STORE_new()) {
    for (ByteView der : certificate_ders) {
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        if (!x) continue;
        unsigned char* name = nullptr;
        const int n = i2d_X509_NAME(X509_get_subject_name(x), &name);
        if (n > 0) {
            // `ders_.size()` is the position this certificate takes at the push below, so the
            // index entry has to be made first.
            by_subject_.emplace(std::string(reinterpret_cast<char*>(name), static_cast<std::size_t>(n)), ders_.size());
            OPENSSL_free(name);
        }
        ders_.emplace_back(der.begin(), der.end());
        X509_STORE_add_cert(store_, x);  // takes its own reference
        X509_free(x);
    }
}

TrustAnchors::~TrustAnchors() { X509_STORE_free(store_); }

std::vector<ByteView> TrustAnchors::with_subject(ByteView subject_der) const {
    std::vector<ByteView> out;
    auto [lo, hi] = by_subject_.equal_range(std::string(subject_der.begin(), subject_der.end()));
    // The views point into `ders_` and are valid as long as this object.
    for (auto it = lo; it != hi; ++it) out.emplace_back(ders_[it->second]);
    return out;
}

namespace {
std::vector<ByteView> builtin_views() {
    std::vector<ByteView> views;
    for (auto d : tls::builtin_root_ders()) views.emplace_back(d.data(), d.size());
    return views;
}
}  // namespace

const TrustAnchors& builtin_trust_anchors() {
    // The temporary views are enough here because the constructor copies the bytes.
    static const TrustAnchors anchors{builtin_views()};
    return anchors;
}

}  // namespace velta::mail

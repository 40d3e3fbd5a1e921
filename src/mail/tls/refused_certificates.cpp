/*
 * Turns a refused certificate into readable text and keeps one per server for a connection test.
 * certificate_summary() leaves a part it cannot read empty or zero instead of failing.
 * RefusedCertificates hands out copies made under its mutex, so a caller can go on reading while
 * other connections note more.
 */
#include "mail/tls/refused_certificates.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>

#include <ctime>

#include <fmt/format.h>

namespace velta::tls {

namespace {

std::string name_text(const X509_NAME* name) {
    if (!name) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    // UTF-8 kept as it is, not escaped to \XX.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO, so they are copied before it is freed.
    std::string out(data && len > 0 ? std::string(data, static_cast<std::size_t>(len)) : std::string());
    BIO_free(bio);
    return out;
}

std::int64_t unix_time(const ASN1_TIME* t) {
    std::tm tm{};
    // A missing or unreadable time becomes 0, which a reader cannot tell from the start of 1970.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    return static_cast<std::int64_t>(timegm(&tm));
}

}  // namespace

CertificateSummary certificate_summary(X509* cert) {
    CertificateSummary s;
    if (!cert) return s;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    if (X509_digest(cert, EVP_sha256(), md, &md_len) == 1) {
        // The colon goes before every byte but the first: 0A, FF gives "0A:FF".
        for (unsigned int i = 0; i < md_len; ++i) s.sha256 += fmt::format("{}{:02X}", i ? ":" : "", md[i]);
    }
    s.subject = name_text(X509_get_subject_name(cert));
    s.issuer = name_text(X509_get_issuer_name(cert));
    s.not_before = unix_time(X509_get0_notBefore(cert));
    s.not_after = unix_time(X509_get0_notAfter(cert));
    return s;
}

void RefusedCertificates::note(RefusedLeaf leaf) {
    std::lock_guard lock(mu_);
    // Host and port decide alone: a retry that meets another certificate on the same server does
    // not replace the first.
    for (const auto& known : leaves_)
        if (known.host == leaf.host && known.port == leaf.port) return;
    leaves_.push_back(std::move(leaf));
}

std::optional<RefusedLeaf> RefusedCertificates::first() const {
    std::lock_guard lock(mu_);
    if (leaves_.empty()) return std::nullopt;
    return leaves_.front();
}

std::vector<RefusedLeaf> RefusedCertificates::all() const {
    std::lock_guard lock(mu_);
    return leaves_;
}

}  // namespace velta::tls

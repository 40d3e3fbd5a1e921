#include "mail/security/certificate.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>

#include "core/unicode_trim.h"

namespace velta::mail {

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr parse(std::span<const std::uint8_t> der) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (x && p != der.data() + der.size()) {
        X509_free(x);
        return nullptr;
    }
    return X509Ptr(x);
}

std::optional<std::int64_t> unix_time(const ASN1_TIME* t) {
    if (!t) return std::nullopt;
    struct tm tm {};
    if (ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
    return static_cast<std::int64_t>(timegm(&tm));
}

void add_address(std::vector<std::string>& out, std::string_view raw) {
    std::string a = normalize_address(raw);
    if (a.empty()) return;
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(std::move(a));
}

}  // namespace

std::string normalize_address(std::string_view address) {
    std::string_view s = address;
    const auto lt = s.rfind('<');
    if (lt != std::string_view::npos) {
        const auto gt = s.find('>', lt + 1);
        if (gt != std::string_view::npos) s = s.substr(lt + 1, gt - lt - 1);
    }
    std::string out(trim_unicode_whitespace(s));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> certificate_email_addresses(std::span<const std::uint8_t> der) {
    std::vector<std::string> out;
    X509Ptr x = parse(der);
    if (!x) return out;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x.get(), NID_subject_alt_name, nullptr, nullptr));
    if (names) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
            const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
            if (g->type != GEN_EMAIL) continue;
            const ASN1_IA5STRING* s = g->d.rfc822Name;
            add_address(out, std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                              static_cast<size_t>(ASN1_STRING_length(s))));
        }
        GENERAL_NAMES_free(names);
    }
    X509_NAME* subject = X509_get_subject_name(x.get());
    for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_pkcs9_emailAddress, i)) >= 0;) {
        const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
        add_address(out, std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                          static_cast<size_t>(ASN1_STRING_length(s))));
    }
    return out;
}

std::string certificate_fingerprint_hex(std::span<const std::uint8_t> der) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der.data(), der.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof digest);
    for (unsigned char b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

std::optional<std::pair<std::int64_t, std::int64_t>> certificate_validity(std::span<const std::uint8_t> der) {
    X509Ptr x = parse(der);
    if (!x) return std::nullopt;
    auto nb = unix_time(X509_get0_notBefore(x.get()));
    auto na = unix_time(X509_get0_notAfter(x.get()));
    if (!nb || !na) return std::nullopt;
    return std::pair{*nb, *na};
}

bool smime_certificate_has_rsa_key(std::span<const std::uint8_t> der, std::int64_t now) {
    X509Ptr x = parse(der);
    if (!x) return false;
    const X509_PUBKEY* pub = X509_get_X509_PUBKEY(x.get());
    ASN1_OBJECT* alg = nullptr;
    if (!pub || X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, pub) != 1) return false;
    if (OBJ_obj2nid(alg) != NID_rsaEncryption) return false;
    const uint32_t usage = X509_get_key_usage(x.get());  // all bits when the extension is absent
    if (!(usage & KU_KEY_ENCIPHERMENT)) return false;
    auto nb = unix_time(X509_get0_notBefore(x.get()));
    auto na = unix_time(X509_get0_notAfter(x.get()));
    if (!nb || !na || now < *nb || now > *na) return false;
    EVP_PKEY* key = X509_get0_pubkey(x.get());
    return key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
}

}  // namespace velta::mail

#pragma once
// Security facts about mail: the receiving server's authentication results,
// how the sender's domain is shown, and how far the recipients of a mail
// being written can be reached encrypted.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace velta {

// The Authentication-Results recorded by the receiving server; absent
// results are left out of the object.
struct AuthResults {
    std::optional<std::string> authserv_id;
    std::optional<std::string> spf;
    std::optional<std::string> dkim;
    std::optional<std::string> dmarc;
    std::optional<std::string> arc;
    std::optional<std::string> dmarc_from;

    bool operator==(const AuthResults&) const = default;
};

struct DomainDisplay {
    std::string shown;
    bool suspicious = false;

    bool operator==(const DomainDisplay&) const = default;
};

// Encryption coverage of the recipients for one scheme.
struct SchemeCoverage {
    bool available = false;
    bool own_key = false;
    std::vector<std::string> missing;  // recipients without a known key

    bool operator==(const SchemeCoverage&) const = default;
};

struct EncryptionCoverage {
    SchemeCoverage smime;
    SchemeCoverage openpgp;

    bool operator==(const EncryptionCoverage&) const = default;
};

template <>
struct json::Record<AuthResults> {
    using A = AuthResults;
    static constexpr std::string_view name = "AuthResults";
    static constexpr auto fields = std::tuple{
        json::defaulted("authservId", &A::authserv_id).omit_if_absent(),
        json::defaulted("spf", &A::spf).omit_if_absent(),
        json::defaulted("dkim", &A::dkim).omit_if_absent(),
        json::defaulted("dmarc", &A::dmarc).omit_if_absent(),
        json::defaulted("arc", &A::arc).omit_if_absent(),
        json::defaulted("dmarcFrom", &A::dmarc_from).omit_if_absent(),
    };
};

template <>
struct json::Record<DomainDisplay> {
    static constexpr std::string_view name = "DomainDisplay";
    static constexpr auto fields = std::tuple{
        json::required("shown", &DomainDisplay::shown),
        json::required("suspicious", &DomainDisplay::suspicious),
    };
};

template <>
struct json::Record<SchemeCoverage> {
    static constexpr std::string_view name = "SchemeCoverage";
    static constexpr auto fields = std::tuple{
        json::required("available", &SchemeCoverage::available),
        json::required("ownKey", &SchemeCoverage::own_key),
        json::required("missing", &SchemeCoverage::missing),
    };
};

template <>
struct json::Record<EncryptionCoverage> {
    static constexpr std::string_view name = "EncryptionCoverage";
    static constexpr auto fields = std::tuple{
        json::required("smime", &EncryptionCoverage::smime),
        json::required("openpgp", &EncryptionCoverage::openpgp),
    };
};

}  // namespace velta

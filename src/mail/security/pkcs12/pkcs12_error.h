#pragma once
// Why a PKCS#12 file could not be imported; its text is picked in the UI
// language when it is shown.

#include <cstdint>
#include <string>

namespace velta::mail {

struct Pkcs12Error {
    enum class Kind : std::uint8_t { WrongPassword, Unsupported, RsaOnly, NoKeyWithCertificate, Unreadable };
    Kind kind = Kind::Unreadable;
    std::string detail;  // Unsupported and RsaOnly only

    static Pkcs12Error wrong_password() { return {Kind::WrongPassword, {}}; }
    static Pkcs12Error unsupported(std::string d) { return {Kind::Unsupported, std::move(d)}; }
    static Pkcs12Error rsa_only(std::string d) { return {Kind::RsaOnly, std::move(d)}; }
    static Pkcs12Error no_key_with_certificate() { return {Kind::NoKeyWithCertificate, {}}; }
    static Pkcs12Error unreadable() { return {Kind::Unreadable, {}}; }
    // "{} itérations", in this form in every language.
    static Pkcs12Error iterations(std::uint64_t n) { return unsupported(std::to_string(n) + " itérations"); }
    bool operator==(const Pkcs12Error&) const = default;
};

std::string pkcs12_error_display(const Pkcs12Error& error);

}  // namespace velta::mail

/*
 * Turns a password and a context into a 32-byte key with scrypt, and uses that key to seal bytes
 * into a JSON text or open them again. Sealing draws a new salt and nonce and writes them beside
 * the cost parameters, so opening can repeat the derivation from the text, the password and the
 * same context. Opening checks format, version, cost limits and byte fields in that order before
 * the expensive derivation runs. Both directions share key_envelope_derive_key, so a change to how
 * it joins its inputs makes stored envelopes impossible to open.
 */
#include "veltatransfer/envelope/key_envelope.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <fmt/format.h>

#include <array>
#include <tuple>
#include <vector>

#include "core/base64.h"
#include "core/ui_language.h"
#include "json/convert.h"
#include "json/record.h"
#include "veltatransfer/pqc/symmetric.h"

namespace velta::transfer {

namespace {

// The stored form; the three byte fields stay base64 texts.
struct PasswordEnvelope {
    std::uint8_t v = 0;
    std::string kdf;
    // The exponent, not the cost itself: 16 stands for N = 2^16 = 65536.
    std::uint8_t log_n = 0;
    std::uint32_t r = 0;
    std::uint32_t p = 0;
    std::string salt;
    std::string nonce;
    std::string ct;
};

// Raised far enough for the opening bounds (128 · 16 · 2^18 bytes and the
// p-dependent part) and no further.
constexpr std::uint64_t kScryptMaxMem = 600ull * 1024 * 1024;

AppError envelope_text(std::string_view fr, std::string_view en, std::string_view de) {
    return AppError::message(std::string(localized(fr, en, de)));
}

AppError scrypt_parameters_error() {
    return AppError::message(fmt::format(
        fmt::runtime(localized("paramètres scrypt : {}", "scrypt parameters: {}", "scrypt-Parameter: {}")),
        "invalid scrypt parameters"));
}

AppError scrypt_error(std::string_view what) {
    return AppError::message(
        fmt::format(fmt::runtime(localized("scrypt : {}", "scrypt: {}", "scrypt: {}")), what));
}

// The limits RFC 7914 and the 64-bit sizes put on N = 2^logN, r and p.
bool scrypt_parameters_valid(std::uint8_t log_n, std::uint32_t r, std::uint32_t p) {
    // This must come before the shift below and rules out zero factors; the largest exponent let
    // through is 63.
    if (log_n >= 64 || r == 0 || p == 0) return false;
    // The products are formed in 128 bits so they cannot wrap before the comparison: 2^7 times a
    // 32-bit r times at most 2^63 stays below 2^102.
    const unsigned __int128 n = static_cast<unsigned __int128>(1) << log_n;
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 64;
    if (128 * static_cast<unsigned __int128>(r) * n >= limit) return false;
    if (128 * static_cast<unsigned __int128>(r) * p >= limit) return false;
    // N must stay below 2^(16r). With r = 1 the exponent may be at most 15, while r = 8 allows
    // anything below 128.
    if (static_cast<std::uint64_t>(log_n) >= 16 * static_cast<std::uint64_t>(r)) return false;
    // Two 32-bit factors fit in 64 bits, so this product cannot wrap either.
    return static_cast<std::uint64_t>(r) * p <= (1ull << 30) - 1;
}

}  // namespace

}  // namespace velta::transfer

// The specialization has to sit outside velta::transfer and before the first to_text or from_text
// of this type. Its member names are the stored format: renaming one makes existing envelopes
// unreadable, as all eight are required.
template <>
struct velta::json::Record<velta::transfer::PasswordEnvelope> {
    using E = velta::transfer::PasswordEnvelope;
    static constexpr std::string_view name = "Envelope";
    static constexpr auto fields = std::tuple{
        json::required("v", &E::v),         json::required("kdf", &E::kdf),     json::required("logN", &E::log_n),
        json::required("r", &E::r),         json::required("p", &E::p),         json::required("salt", &E::salt),
        json::required("nonce", &E::nonce), json::required("ct", &E::ct),
    };
};

namespace velta::transfer {

Result<SecretArray<32>> key_envelope_derive_key(std::span<const std::uint8_t> password,
                                                std::span<const std::uint8_t> salt,
                                                std::span<const std::uint8_t> context, std::uint8_t log_n,
                                                std::uint32_t r, std::uint32_t p) {
    if (!scrypt_parameters_valid(log_n, r, p)) return scrypt_parameters_error();
    // Salt first, then context, with no separator or length between them. The order is part of the
    // format, and sealing and opening must agree on it.
    SecretBytes salted = [&] {
        std::vector<std::uint8_t> joined(salt.begin(), salt.end());
        joined.insert(joined.end(), context.begin(), context.end());
        return SecretBytes(std::move(joined));
    }();

    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
    if (!kdf) return scrypt_error("unavailable");
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The context keeps its own reference to the algorithm, so this one can go at once, which also
    // covers the early return below.
    EVP_KDF_free(kdf);
    if (!ctx) return scrypt_error("unavailable");
    // The parameter array stores pointers to these locals, not their values, so they must live
    // until EVP_KDF_derive has returned.
    std::uint64_t n = std::uint64_t{1} << log_n;
    std::uint32_t r_value = r, p_value = p;
    // Derivation fails above this ceiling. An exponent of 20 with r = 8 passes the parameter check
    // but needs 128 · 8 · 2^20 bytes, 1 GiB, and is refused by EVP_KDF_derive.
    std::uint64_t maxmem = kScryptMaxMem;
    // An empty password or salt still needs a valid pointer.
    static const std::uint8_t kNothing = 0;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          const_cast<std::uint8_t*>(password.empty() ? &kNothing : password.data()),
                                          password.size()),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salted.empty() ? &kNothing : salted.bytes().data()),
            salted.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r_value),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p_value),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
        OSSL_PARAM_construct_end(),
    };
    SecretArray<32> key;
    const int ok = EVP_KDF_derive(ctx, key.data(), key.size(), params);
    // Freed before the result is looked at, so success and failure both release it.
    EVP_KDF_CTX_free(ctx);
    if (ok != 1) return scrypt_error("invalid output buffer length");
    return key;
}

Result<std::string> key_envelope_seal(std::span<const std::uint8_t> plaintext, std::string_view password,
                                      std::string_view context, RandomSource& random) {
    std::array<std::uint8_t, 16> salt{};
    std::array<std::uint8_t, kAeadNonceSize> nonce{};
    // Both are drawn anew for each envelope. AES-GCM must not see the same nonce twice under one
    // key, and a new salt also gives a new key for an unchanged password.
    random.fill(salt);
    random.fill(nonce);
    VELTA_ASSIGN_OR_RETURN(
        auto key, key_envelope_derive_key(std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()),
                                          salt,
                                          std::span(reinterpret_cast<const std::uint8_t*>(context.data()), context.size()),
                                          kEnvelopeLogN, kEnvelopeR, kEnvelopeP));
    VELTA_ASSIGN_OR_RETURN(auto sealed, aead_encrypt(key.span(), nonce, plaintext));
    // Filled by position, so the order must match the struct. Version 1 and "scrypt" are the pair
    // that key_envelope_open accepts, and the costs are stored so that older envelopes still open
    // if the constants change.
    const PasswordEnvelope envelope{1,         "scrypt", kEnvelopeLogN, kEnvelopeR, kEnvelopeP, base64_encode(salt),
                                    base64_encode(nonce), base64_encode(sealed)};
    return json::to_text(envelope);
}

Result<std::optional<SecretBytes>> key_envelope_open(std::string_view text, std::string_view password,
                                                     std::string_view context) {
    auto read = json::from_text<PasswordEnvelope>(text);
    if (!read.ok()) return envelope_text("copie illisible", "unreadable backup", "unlesbare Sicherung");
    const PasswordEnvelope& envelope = *read;
    // Tested before the limits, so an envelope of another version asks for an update instead of
    // reporting rejected parameters.
    if (envelope.v != 1 || envelope.kdf != "scrypt")
        return envelope_text("version de copie non prise en charge : mettez Corvane à jour",
                             "unsupported backup version: please update Corvane",
                             "nicht unterstützte Sicherungsversion: Bitte aktualisieren Sie Corvane");
    // Caps time and memory before any derivation. Only upper limits are tested here; a zero r or p
    // is caught later by scrypt_parameters_valid.
    if (envelope.log_n > kEnvelopeMaxLogN || envelope.r > kEnvelopeMaxR || envelope.p > kEnvelopeMaxP)
        return envelope_text("paramètres de copie refusés", "backup parameters rejected", "Sicherungsparameter abgelehnt");
    const Base64Checked salt = base64_decode_checked(envelope.salt);
    if (!salt.fault.empty()) return envelope_text("sel illisible", "unreadable salt", "unlesbares Salt");
    const Base64Checked nonce = base64_decode_checked(envelope.nonce);
    // The exact size matters because a fixed-size span is laid over these bytes for decryption.
    // The salt needs no such test, as scrypt takes any length.
    if (!nonce.fault.empty() || nonce.bytes.size() != kAeadNonceSize)
        return envelope_text("nonce illisible", "unreadable nonce", "unlesbare Nonce");
    const Base64Checked ct = base64_decode_checked(envelope.ct);
    if (!ct.fault.empty()) return envelope_text("contenu illisible", "unreadable content", "unlesbarer Inhalt");
    VELTA_ASSIGN_OR_RETURN(
        auto key, key_envelope_derive_key(std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()),
                                          salt.bytes,
                                          std::span(reinterpret_cast<const std::uint8_t*>(context.data()), context.size()),
                                          envelope.log_n, envelope.r, envelope.p));
    auto opened = aead_decrypt(key.span(), std::span<const std::uint8_t, kAeadNonceSize>(nonce.bytes.data(), kAeadNonceSize),
                               ct.bytes);
    // Decryption failure is an empty optional, not an error: the authentication tag cannot tell a
    // wrong password from a wrong context or altered bytes. Errors are kept for envelopes that
    // could not be read or whose key could not be derived.
    if (!opened.ok()) return std::optional<SecretBytes>();
    return std::optional<SecretBytes>(std::move(opened).value());
}

}  // namespace velta::transfer

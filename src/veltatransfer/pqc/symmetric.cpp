/*
 * Wraps OpenSSL's EVP interface for hashing, AES-256-GCM and HKDF. Both cipher directions feed
 * their data through one slicing loop and report failure as a localized error in the Result, while
 * the HKDF helper throws when OpenSSL fails. Extract and expand share that helper and differ in
 * the mode, salt and info they pass. No state survives a call: each one creates and frees its own
 * context.
 */
#include "veltatransfer/pqc/symmetric.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "core/ui_language.h"

namespace velta::transfer {

namespace {

// The GCM limit of one message under one nonce: 2^32 - 2 blocks.
constexpr std::uint64_t kGcmMaxPlaintext = (std::uint64_t{1} << 36) - 32;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

AppError decrypt_failed() {
    return AppError::message(std::string(localized(
        "échec du déchiffrement AES-GCM (données altérées ou mauvaise clé)",
        "AES-GCM decryption failed (tampered data or wrong key)",
        "AES-GCM-Entschlüsselung fehlgeschlagen (Daten verändert oder falscher Schlüssel)")));
}

AppError encrypt_failed() {
    return AppError::message(std::string(
        localized("échec du chiffrement AES-GCM", "AES-GCM encryption failed", "AES-GCM-Verschlüsselung fehlgeschlagen")));
}

// Callers pass at most one slice (2^30) or the tag size, so the narrowing loses nothing.
int as_int(std::size_t n) { return static_cast<int>(n); }

// OpenSSL updates take int lengths: long inputs go in slices.
bool update_all(EVP_CIPHER_CTX* c, bool encrypt, std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
    // 2^30 stays below the int maximum of 2^31 - 1; an input of 2.5 GiB goes as 1, 1 and 0.5 GiB.
    constexpr std::size_t kSlice = std::size_t{1} << 30;
    while (n > 0) {
        const std::size_t part = std::min(n, kSlice);
        int written = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(c, out, &written, in, as_int(part))
                               : EVP_DecryptUpdate(c, out, &written, in, as_int(part));
        // GCM works as a stream and holds no partial block back, so each update must write exactly
        // what it read; the pointers advance by that same amount.
        if (ok != 1 || static_cast<std::size_t>(written) != part) return false;
        out += part;
        in += part;
        n -= part;
    }
    // Empty input arrives here without any update call, and the final step still handles the tag.
    return true;
}

SecretBytes run_hkdf(const char* mode, ByteView key, std::optional<ByteView> salt, ByteView info, std::size_t length) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) throw std::runtime_error("HKDF unavailable");
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so this one can go before the check
    // below.
    EVP_KDF_free(kdf);
    if (!ctx) throw std::runtime_error("HKDF context");
    // OSSL_PARAM stores pointers, not copies: these strings, like zero_salt below, must live until
    // EVP_KDF_derive returns.
    std::string digest = "SHA256";
    std::string mode_text = mode;
    // Room for the fullest case: digest, mode, key, salt, info and the end marker.
    OSSL_PARAM params[6];
    std::size_t n = 0;
    // A length of 0 makes OpenSSL measure the string itself.
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest.data(), 0);
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, mode_text.data(), 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()), key.size());
    const std::array<std::uint8_t, 32> zero_salt{};
    if (salt || mode_text == "EXTRACT_ONLY") {
        // An absent salt is the hash length of zeros; an empty one pads to the same.
        ByteView s = salt && !salt->empty() ? *salt : ByteView(zero_salt);
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(s.data()), s.size());
    }
    if (!info.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()),
                                                        info.size());
    params[n] = OSSL_PARAM_construct_end();
    std::vector<std::uint8_t> out(length);
    const int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
    EVP_KDF_CTX_free(ctx);
    // Wrapped before the result is checked, so the throw also disposes of the output as a secret;
    // the context is already freed by then.
    SecretBytes result(std::move(out));
    if (ok != 1) throw std::runtime_error("HKDF failed");
    return result;
}

}  // namespace

std::array<std::uint8_t, 32> sha256_digest(ByteView bytes) {
    std::array<std::uint8_t, 32> d{};
    SHA256(bytes.data(), bytes.size(), d.data());
    return d;
}

// The caller chooses the nonce, and one key must never use the same nonce for two messages: GCM
// loses both secrecy and authenticity then.
Result<Bytes> aead_encrypt(std::span<const std::uint8_t, kAeadKeySize> key,
                           std::span<const std::uint8_t, kAeadNonceSize> nonce, ByteView plaintext) {
    if (plaintext.size() > kGcmMaxPlaintext) return encrypt_failed();
    CipherCtx c(EVP_CIPHER_CTX_new());
    Bytes out(plaintext.size() + kAeadTagSize);
    int written = 0;
    // The order is fixed: the tag exists only after the final step, and it is written right behind
    // the ciphertext. The null check comes first so that no call gets a missing context.
    if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
        !update_all(c.get(), true, out.data(), plaintext.data(), plaintext.size()) ||
        EVP_EncryptFinal_ex(c.get(), out.data() + plaintext.size(), &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, as_int(kAeadTagSize), out.data() + plaintext.size()) != 1)
        return encrypt_failed();
    return out;
}

Result<SecretBytes> aead_decrypt(std::span<const std::uint8_t, kAeadKeySize> key,
                                 std::span<const std::uint8_t, kAeadNonceSize> nonce, ByteView sealed) {
    // Exactly 16 bytes is valid and means an empty plaintext. With 48 bytes, n is 32 and the tag
    // is bytes 32 to 47.
    if (sealed.size() < kAeadTagSize) return decrypt_failed();
    const std::size_t n = sealed.size() - kAeadTagSize;
    CipherCtx c(EVP_CIPHER_CTX_new());
    std::vector<std::uint8_t> plain(n);
    std::uint8_t* dst = plain.data();
    SecretBytes wiped;  // a plaintext whose tag failed is wiped, never returned
    std::array<std::uint8_t, kAeadTagSize> tag{};
    std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(n), sealed.end(), tag.begin());
    int written = 0;
    // The expected tag must be set before the final step, which compares it. Until that succeeds,
    // plain holds unauthenticated bytes.
    if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
        !update_all(c.get(), false, dst, sealed.data(), n) ||
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, as_int(kAeadTagSize), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(c.get(), dst + n, &written) != 1) {
        wiped = SecretBytes(std::move(plain));
        return decrypt_failed();
    }
    return SecretBytes(std::move(plain));
}

SecretBytes hkdf_sha256_extract(std::optional<ByteView> salt, ByteView ikm) {
    return run_hkdf("EXTRACT_ONLY", ikm, salt, {}, 32);
}

std::optional<SecretBytes> hkdf_sha256_expand(ByteView prk, std::initializer_list<ByteView> info, std::size_t length) {
    if (length > kHkdfMaxOutput) return std::nullopt;
    if (length == 0) return SecretBytes();
    Bytes joined;
    // Part boundaries leave no trace: "ab", "c" and "a", "bc" derive the same bytes, so callers
    // needing a distinction must encode it in the parts.
    for (ByteView part : info) joined.insert(joined.end(), part.begin(), part.end());
    return run_hkdf("EXPAND_ONLY", prk, std::nullopt, joined, length);
}

}  // namespace velta::transfer

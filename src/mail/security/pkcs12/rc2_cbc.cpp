/*
 * Decrypts RC2-CBC data through OpenSSL with padding switched off. The first call builds one
 * LegacyCipher, and later calls share its fetched cipher, while each call has its own cipher
 * context.
 */
#include "mail/security/pkcs12/rc2_cbc.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace velta::mail {

namespace {

// Each member depends on the one before it and stays null when an earlier step fails. Release runs
// in reverse, cipher first and library context last.
struct LegacyCipher {
    OSSL_LIB_CTX* libctx = nullptr;
    OSSL_PROVIDER* provider = nullptr;
    EVP_CIPHER* rc2 = nullptr;
    LegacyCipher() {
        libctx = OSSL_LIB_CTX_new();
        if (!libctx) return;
        provider = OSSL_PROVIDER_load(libctx, "legacy");
        if (provider) rc2 = EVP_CIPHER_fetch(libctx, "RC2-CBC", nullptr);
    }
    ~LegacyCipher() {
        EVP_CIPHER_free(rc2);
        if (provider) OSSL_PROVIDER_unload(provider);
        OSSL_LIB_CTX_free(libctx);
    }
};

const EVP_CIPHER* rc2_cipher() {
    // Initialization of a local static is thread-safe. A failed load is kept too, so later calls
    // get null without another try.
    static const LegacyCipher legacy;  // loaded once, read-only after
    return legacy.rc2;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> rc2_cbc_decrypt_raw(ByteView key, ByteView iv, ByteView ciphertext) {
    const EVP_CIPHER* cipher = rc2_cipher();
    if (!cipher || iv.size() != 8 || key.empty()) return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<std::uint8_t> out(ciphertext.size() + 16);
    int n = 0, m = 0;
    // The cipher is set first without a key, because key length and effective bits must be in
    // place before the key is expanded by the second init. A 5-byte key gives 40 bits. With
    // padding off, the final step fails unless the ciphertext is a multiple of 8 bytes.
    const bool ok = ctx && EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, static_cast<int>(key.size() * 8), nullptr) == 1 &&
                    EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_DecryptUpdate(ctx, out.data(), &n, ciphertext.data(), static_cast<int>(ciphertext.size())) == 1 &&
                    EVP_DecryptFinal_ex(ctx, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        // Part of the plaintext may already have been written when a later step fails.
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

}  // namespace velta::mail

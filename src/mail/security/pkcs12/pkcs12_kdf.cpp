/*
 * Derives keys, IVs and MAC keys from a password by hash chaining, and supplies the hashes and the
 * password encoding this takes. HashId ties the parts together: it picks the OpenSSL digest as
 * well as the output size u and block size v that shape the buffers in pkcs12_kdf. That derivation
 * expects its password in the form pkcs12_bmp_password builds, while pbkdf2_hmac uses the password
 * bytes as given.
 */
#include "mail/security/pkcs12/pkcs12_kdf.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace velta::mail {

namespace {

const EVP_MD* md_of(HashId h) {
    switch (h) {
        case HashId::Sha1: return EVP_sha1();
        case HashId::Sha256: return EVP_sha256();
        case HashId::Sha384: return EVP_sha384();
        case HashId::Sha512: return EVP_sha512();
    }
    return EVP_sha1();
}

// Working buffer whose current contents are cleansed on every way out of the scope that owns it.
struct Wiped {
    std::vector<std::uint8_t> b;
    Wiped() = default;
    explicit Wiped(std::size_t n) : b(n, 0) {}
    ~Wiped() { if (!b.empty()) OPENSSL_cleanse(b.data(), b.size()); }
};

// `src` repeated and cut to v times the smallest whole number of blocks holding it.
void fill_blocks(ByteView src, std::size_t v, std::vector<std::uint8_t>& out) {
    if (src.empty()) return;
    // With v = 64, an 8-byte salt fills one block of 64 bytes, and a 70-byte password fills 128,
    // its first 58 bytes repeated at the end.
    const std::size_t len = v * ((src.size() + v - 1) / v);
    for (std::size_t i = 0; i < len; ++i) out.push_back(src[i % src.size()]);
}

}  // namespace

std::size_t hash_output_size(HashId h) {
    // Indexed by the numeric value of HashId, so the order must follow the enum.
    static constexpr std::size_t k[] = {20, 32, 48, 64};
    return k[static_cast<int>(h)];
}
std::size_t hash_block_size(HashId h) { return h == HashId::Sha384 || h == HashId::Sha512 ? 128 : 64; }

std::vector<std::uint8_t> digest_by_id(HashId h, ByteView data) {
    std::vector<std::uint8_t> out(hash_output_size(h));
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md_of(h), nullptr);
    return out;
}

SecretBytes pkcs12_kdf(HashId h, ByteView password, ByteView salt, std::uint8_t id, std::uint64_t iterations,
                       std::size_t n) {
    const std::size_t u = hash_output_size(h), v = hash_block_size(h);
    const EVP_MD* md = md_of(h);
    Wiped D(v);
    // The id byte fills a whole hash block, so one password and salt give unrelated output for a
    // key, an IV and a MAC key.
    std::fill(D.b.begin(), D.b.end(), id);
    Wiped I;
    fill_blocks(salt, v, I.b);
    fill_blocks(password, v, I.b);
    Wiped out;
    // The loop stops at the first size of n or more, so at most n + u - 1 bytes are appended (u
    // when n is 0). Reserving ahead avoids a reallocation that would leave derived bytes behind in
    // freed memory.
    out.b.reserve(n + u);
    Wiped A(u), B(v);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    while (true) {
        unsigned int len = 0;
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, D.b.data(), v);
        EVP_DigestUpdate(ctx, I.b.data(), I.b.size());
        EVP_DigestFinal_ex(ctx, A.b.data(), &len);
        for (std::uint64_t r = 1; r < iterations; ++r) {
            EVP_DigestInit_ex(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, A.b.data(), u);
            EVP_DigestFinal_ex(ctx, A.b.data(), &len);
        }
        out.b.insert(out.b.end(), A.b.begin(), A.b.end());
        if (out.b.size() >= n) break;
        for (std::size_t i = 0; i < v; ++i) B.b[i] = A.b[i % u];
        for (std::size_t j = 0; j < I.b.size(); j += v) {
            unsigned carry = 1;
            for (std::size_t k = v; k-- > 0;) {
                carry += static_cast<unsigned>(I.b[j + k]) + B.b[k];
                I.b[j + k] = static_cast<std::uint8_t>(carry);
                carry >>= 8;
            }
        }
    }
    EVP_MD_CTX_free(ctx);
    return SecretBytes(out.b.data(), n);
}

void pbkdf2_hmac(HashId prf, ByteView password, ByteView salt, std::uint32_t iterations, std::span<std::uint8_t> out) {
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()), salt.data(),
                      static_cast<int>(salt.size()), static_cast<int>(iterations == 0 ? 1 : iterations), md_of(prf),
                      static_cast<int>(out.size()), out.data());
}

std::optional<HashId> pbes2_prf_from_oid(std::string_view oid) {
    if (oid == "1.2.840.113549.2.7") return HashId::Sha1;
    if (oid == "1.2.840.113549.2.9") return HashId::Sha256;
    if (oid == "1.2.840.113549.2.10") return HashId::Sha384;
    if (oid == "1.2.840.113549.2.11") return HashId::Sha512;
    return std::nullopt;
}

SecretBytes pkcs12_bmp_password(std::string_view password) {
    Wiped out;
    // Two output bytes per input byte are enough: even a four-byte sequence yields only two units,
    // four bytes.
    out.b.reserve(password.size() * 2 + 2);
    auto unit = [&](std::uint32_t u) {
        out.b.push_back(static_cast<std::uint8_t>(u >> 8));
        out.b.push_back(static_cast<std::uint8_t>(u));
    };
    // The password arrives as UTF-8 text; invalid bytes are taken one by one as Latin-1.
    for (std::size_t i = 0; i < password.size();) {
        const auto c = static_cast<std::uint8_t>(password[i]);
        std::uint32_t cp = c;
        std::size_t n = 0;
        // The lead byte gives the number of continuation bytes and the top bits. C3 A9 starts with
        // cp = 3 and ends as 0xE9, written 00 E9.
        if (c >= 0xF0 && c < 0xF8) { n = 3; cp = c & 0x07; }
        else if (c >= 0xE0) { n = 2; cp = c & 0x0F; }
        else if (c >= 0xC0) { n = 1; cp = c & 0x1F; }
        bool ok = n > 0 && i + n < password.size();
        for (std::size_t k = 1; ok && k <= n; ++k) {
            const auto cc = static_cast<std::uint8_t>(password[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
        // ASCII and stray continuation bytes have n = 0. A broken or cut-off sequence gives up
        // only its first byte here, and decoding resumes at the next one.
        if (n == 0 || !ok) {
            unit(c);
            ++i;
            continue;
        }
        // Beyond the 16-bit range a surrogate pair is needed: U+1F511 leaves 0xF511, which gives
        // D83D DD11.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
        i += n + 1;
    }
    // The terminator is part of the derivation input, so an empty password becomes 00 00 and still
    // fills a block.
    out.b.push_back(0);
    out.b.push_back(0);
    return SecretBytes(out.b.data(), out.b.size());
}

}  // namespace velta::mail

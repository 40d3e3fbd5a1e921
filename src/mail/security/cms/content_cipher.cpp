/*
 * Decrypts CMS content with OpenSSL, in CBC or GCM mode, into a buffer that is zeroed before it is
 * freed. Both modes check key and nonce sizes first, leave `room` zero bytes in front, decrypt in
 * one pass and cut the buffer to the real length. CBC then checks its padding here, while GCM
 * relies on the tag check in the final OpenSSL step. The variants that return SecretBytes call the
 * buffer ones with no room and copy the result.
 */
#include "mail/security/cms/content_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace velta::mail {

namespace {

// The sizes are in bytes; `block` is both the unit the ciphertext must be a multiple of and the
// largest padding allowed.
struct CbcCipher {
    std::string_view oid;
    // A getter and not the cipher itself, because OpenSSL hands out its cipher objects at run time
    // and the table is constexpr.
    const EVP_CIPHER* (*cipher)();
    std::size_t key, iv, block;
};

constexpr CbcCipher kCbc[] = {
    {"1.2.840.113549.3.7", &EVP_des_ede3_cbc, 24, 8, 8},
    {"2.16.840.1.101.3.4.1.2", &EVP_aes_128_cbc, 16, 16, 16},
    {"2.16.840.1.101.3.4.1.22", &EVP_aes_192_cbc, 24, 16, 16},
    {"2.16.840.1.101.3.4.1.42", &EVP_aes_256_cbc, 32, 16, 16},
};

// The result points into the static table, so it stays valid; null means the OID is not a
// supported CBC cipher.
const CbcCipher* find_cbc(std::string_view oid) {
    for (const auto& c : kCbc)
        if (c.oid == oid) return &c;
    return nullptr;
}

struct CtxFree { void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); } };

// Raw decryption (no padding handling) into `out` after `room` bytes, in
// one pass into a buffer sized once.
bool run(const EVP_CIPHER* cipher, ByteView key, ByteView iv, ByteView in, std::size_t room, WipedBuffer& out) {
    out.wipe();
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()) != 1) return false;
    // With padding off, OpenSSL leaves the last block as it is, and cms_cbc_decrypt_into checks
    // and removes the padding itself.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // The output is as long as the input here; the extra 32 bytes are slack for the cipher and are
    // cut off below.
    out.allocate(room + in.size() + 32);
    // Allocation leaves the bytes unset, and the cipher writes only after the room, so the room
    // has to be zeroed by hand.
    std::fill_n(out.bytes().data(), room, std::uint8_t{0});
    int n = 0, m = 0;
    if (EVP_DecryptUpdate(ctx.get(), out.bytes().data() + room, &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.bytes().data() + room + n, &m) != 1) {
        // The update step may already have written plaintext, which must not stay behind after a
        // failure.
        out.wipe();
        return false;
    }
    out.shrink(room + static_cast<std::size_t>(n + m));
    return true;
}

}  // namespace

void WipedBuffer::allocate(std::size_t n) {
    wipe();
    data_.reset(new std::uint8_t[n]);
    size_ = capacity_ = n;
}

// Never grows the buffer. `capacity_` keeps the allocated size, so a later wipe still covers the
// whole allocation.
void WipedBuffer::shrink(std::size_t n) {
    if (n >= size_) return;
    OPENSSL_cleanse(data_.get() + n, size_ - n);
    size_ = n;
}

// OPENSSL_cleanse is used because a plain memset just before the memory is freed may be optimized
// away. A second call finds no data and does nothing.
void WipedBuffer::wipe() {
    if (data_) OPENSSL_cleanse(data_.get(), capacity_);
    data_.reset();
    size_ = capacity_ = 0;
}

std::optional<std::size_t> cms_cbc_key_length(std::string_view oid) {
    const auto* c = find_cbc(oid);
    return c ? std::optional<std::size_t>(c->key) : std::nullopt;
}

bool cms_cbc_decrypt_into(std::string_view oid, ByteView key, ByteView iv, ByteView ciphertext, std::size_t room,
                          WipedBuffer& out) {
    // Done before the checks, so that an early return does not leave the content of an earlier
    // call in `out`.
    out.wipe();
    const auto* c = find_cbc(oid);
    if (!c || key.size() != c->key || iv.size() != c->iv) return false;
    // At least one whole block is required, which also guarantees that the last byte read below is
    // plaintext and not part of the room.
    if (ciphertext.empty() || ciphertext.size() % c->block != 0) return false;
    if (!run(c->cipher(), key, iv, ciphertext, room, out)) return false;
    // The padding is cut off in place: a second buffer would cost one more
    // copy and wipe of the whole plaintext.
    const std::span<std::uint8_t> b = out.bytes();
    // The last byte gives the padding length. With no room and 32 bytes from AES, a last byte of 5
    // means that bytes 27 to 31 must all be 5, and 27 bytes remain.
    const std::size_t pad = b.back();
    bool valid = pad >= 1 && pad <= c->block;
    // When the length is out of range the loop starts at the end and does nothing, so a bad value
    // is never used to compute a position.
    for (std::size_t i = valid ? b.size() - pad : b.size(); i < b.size(); ++i)
        if (b[i] != pad) valid = false;
    if (!valid) {
        out.wipe();
        return false;
    }
    out.shrink(b.size() - pad);
    return true;
}

std::optional<SecretBytes> cms_cbc_decrypt(std::string_view oid, ByteView key, ByteView iv, ByteView ciphertext) {
    WipedBuffer out;
    if (!cms_cbc_decrypt_into(oid, key, iv, ciphertext, 0, out)) return std::nullopt;
    return SecretBytes(out.view().data(), out.size());
}

// Reads a SEQUENCE of a nonce and an optional tag length. The nonce is a view into the parsed
// bytes, which must outlive the result. Sizes are not judged here; cms_gcm_decrypt_into does that.
std::variant<GcmParameters, SmimeDecryptFailure> cms_gcm_parameters(const DerElement& parameters) {
    if (parameters.tag != 0x30) return SmimeDecryptFailure::malformed();
    ByteView c = parameters.content;
    auto nonce = der_expect(c, 0x04);
    if (!nonce) return SmimeDecryptFailure::malformed();
    // 12 is the tag length that applies when the field is absent.
    GcmParameters out{nonce->content, 12};
    if (der_at_end(c)) return out;
    auto len = der_expect(c, 0x02);
    // Two bytes are enough for each length accepted later and keep the shift below far from
    // overflow: 01 00 gives 256, which the decryption then refuses.
    if (!len || len->content.size() > 2) return SmimeDecryptFailure::malformed();
    unsigned v = 0;
    for (std::uint8_t b : len->content) v = (v << 8) | b;
    out.tag_length = v;
    return out;
}

std::optional<SmimeDecryptFailure> cms_gcm_decrypt_into(ByteView key, ByteView nonce, unsigned tag_length,
                                                        ByteView ciphertext, ByteView tag, ByteView aad,
                                                        std::size_t room, WipedBuffer& out) {
    out.wipe();
    // The tag bound also protects the 16-byte copy below, and the nonce test matches the fixed
    // length of 12 given to OpenSSL.
    if (tag_length < 12 || tag_length > 16 || nonce.size() != 12 || tag.size() != tag_length)
        return SmimeDecryptFailure::unsupported(
            fmt::format("AES-GCM (nonce {} octets, étiquette {})", nonce.size(), tag_length));
    // The key size alone picks the AES variant; the caller must have obtained a key of the length
    // the message's OID asks for.
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_gcm()
                               : key.size() == 24 ? EVP_aes_192_gcm()
                               : key.size() == 32 ? EVP_aes_256_gcm()
                                                  : nullptr;
    if (!cipher) return SmimeDecryptFailure::malformed();
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    // The order matters: the cipher is chosen first, then the nonce length, and only then are the
    // key and nonce loaded.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
        return SmimeDecryptFailure::failed();
    int n = 0;
    // A null output buffer tells OpenSSL that these bytes are authenticated only. The count left
    // in `n` is replaced by the content's update below.
    if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1)
        return SmimeDecryptFailure::failed();
    // The tag goes in before any plaintext is made; the final step checks it.
    std::uint8_t tag_copy[16];
    // The control call takes a non-const pointer, so it gets a copy and not the message's own
    // bytes.
    std::copy(tag.begin(), tag.end(), tag_copy);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_length), tag_copy) != 1)
        return SmimeDecryptFailure::failed();
    // One pass into a buffer sized once.
    out.allocate(room + ciphertext.size() + 16);
    std::fill_n(out.bytes().data(), room, std::uint8_t{0});
    int m = 0;
    if (EVP_DecryptUpdate(ctx.get(), out.bytes().data() + room, &n, ciphertext.data(),
                          static_cast<int>(ciphertext.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out.bytes().data() + room + n, &m) != 1) {
        // In GCM the plaintext is written before the final step has compared the tag, so a
        // mismatch must discard what is already in the buffer.
        out.wipe();
        return SmimeDecryptFailure::failed();
    }
    out.shrink(room + static_cast<std::size_t>(n + m));
    return std::nullopt;
}

std::variant<SecretBytes, SmimeDecryptFailure> cms_gcm_decrypt(ByteView key, ByteView nonce, unsigned tag_length,
                                                               ByteView ciphertext, ByteView tag, ByteView aad) {
    WipedBuffer out;
    if (auto failure = cms_gcm_decrypt_into(key, nonce, tag_length, ciphertext, tag, aad, 0, out)) return *failure;
    return SecretBytes(out.view().data(), out.size());
}

// Used once a key length lookup has failed. The AES-GCM identifiers get here when they stand in
// plain EnvelopedData, where only CBC is looked up.
std::string cms_algorithm_display_name(std::string_view oid) {
    if (oid == "1.3.14.3.2.7") return "DES-CBC";
    if (oid == "1.2.840.10045.2.1") return "ECDH";
    if (oid == "1.2.840.113549.3.2") return "RC2-CBC";
    if (oid == "2.16.840.1.101.3.4.1.6" || oid == "2.16.840.1.101.3.4.1.26" || oid == "2.16.840.1.101.3.4.1.46")
        return "AES-GCM";
    if (oid == "1.2.840.113549.1.9.16.3.18") return "ChaCha20-Poly1305";
    return std::string(oid);
}

}  // namespace velta::mail

#pragma once
// The content ciphers of CMS: CBC for EnvelopedData (shared with the
// PKCS#12 reader) and AES-GCM for AuthEnvelopedData.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/secret_bytes.h"
#include "mail/security/cms/decrypt_failure.h"
#include "mail/security/der/der_element.h"

namespace velta::mail {

// Plaintext in a buffer that is overwritten with zeros when it goes. Its
// bytes are not set on allocation: the cipher writes them all.
class WipedBuffer {
public:
    WipedBuffer() = default;
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    ~WipedBuffer() { wipe(); }

    void allocate(std::size_t n);
    // Keeps the first `n` bytes; the rest are wiped at once.
    void shrink(std::size_t n);
    void wipe();
    std::span<std::uint8_t> bytes() { return {data_.get(), size_}; }
    ByteView view() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// DES-EDE3-CBC 24, AES-128/192/256-CBC 16/24/32; none for anything else.
std::optional<std::size_t> cms_cbc_key_length(std::string_view oid);
// Exact key and IV lengths, whole blocks and sound PKCS#7 padding, or none.
std::optional<SecretBytes> cms_cbc_decrypt(std::string_view oid, ByteView key, ByteView iv, ByteView ciphertext);
// The same into `out`, after `room` zero bytes that a header can take
// without the content being copied; false (and `out` wiped) on failure.
bool cms_cbc_decrypt_into(std::string_view oid, ByteView key, ByteView iv, ByteView ciphertext, std::size_t room,
                          WipedBuffer& out);

struct GcmParameters {
    ByteView nonce;
    unsigned tag_length = 12;
};
std::variant<GcmParameters, SmimeDecryptFailure> cms_gcm_parameters(const DerElement& parameters);
std::variant<SecretBytes, SmimeDecryptFailure> cms_gcm_decrypt(ByteView key, ByteView nonce, unsigned tag_length,
                                                               ByteView ciphertext, ByteView tag, ByteView aad);
// The same into `out` after `room` zero bytes. The tag is checked before
// it returns: on any failure `out` holds nothing.
std::optional<SmimeDecryptFailure> cms_gcm_decrypt_into(ByteView key, ByteView nonce, unsigned tag_length,
                                                        ByteView ciphertext, ByteView tag, ByteView aad,
                                                        std::size_t room, WipedBuffer& out);

// The short name of a recognised but unsupported algorithm, else the OID text.
std::string cms_algorithm_display_name(std::string_view oid);

}  // namespace velta::mail

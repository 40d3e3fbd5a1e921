#pragma once
// Outgoing S/MIME without an outside tool: a detached SignedData wrapped as
// multipart/signed, and an EnvelopedData (RSA key transport, AES-256-CBC)
// for a list of recipient certificates.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/secret_bytes.h"
#include "mail/security/der/der_element.h"
#include "storage/db/smime.h"

namespace velta::mail {

enum class SmimeWrapError : std::uint8_t { UnusableRecipient, NoRecipient, UnusableSigningKey, NoRandomness };

// The fixed French text the caller puts into its own message.
std::string_view smime_wrap_error_text(SmimeWrapError e);

template <class T>
using SmimeBuilt = std::variant<T, SmimeWrapError>;

// SEQUENCE { type, SET OF { value } }.
std::vector<std::uint8_t> cms_attribute(std::string_view type_oid, ByteView value);

// UTCTime from 1950 to 2049, GeneralizedTime otherwise.
std::vector<std::uint8_t> cms_signing_time(std::int64_t unix_seconds);

SmimeBuilt<std::vector<std::uint8_t>> cms_build_signed_data(ByteView content, const storage::SmimeIdentity& signer,
                                                            std::int64_t signing_time);
// The same over the content's SHA-256, for content that is never held whole.
SmimeBuilt<std::vector<std::uint8_t>> cms_build_signed_data_for_digest(ByteView sha256,
                                                                       const storage::SmimeIdentity& signer,
                                                                       std::int64_t signing_time);

// What comes before and after the CR LF entity in a multipart/signed part.
std::string smime_signed_head(std::string_view boundary);
std::string smime_signed_tail(std::string_view boundary, ByteView signed_data);

// An EnvelopedData for `content_size` bytes of content up to its ciphertext:
// the content key and IV, and every DER byte that precedes the ciphertext,
// which takes `ciphertext_size` bytes and ends the structure.
struct EnvelopedFrame {
    SecretBytes key;
    SecretBytes iv;
    std::vector<std::uint8_t> der_prefix;
    std::size_t ciphertext_size = 0;
};
SmimeBuilt<EnvelopedFrame> cms_enveloped_frame(std::size_t content_size,
                                               std::span<const std::vector<std::uint8_t>> certificates);

// The entity in CR LF form beside its detached signature.
SmimeBuilt<std::vector<std::uint8_t>> smime_sign_mime(ByteView entity, const storage::SmimeIdentity& signer,
                                                      std::int64_t now);

SmimeBuilt<std::vector<std::uint8_t>> smime_encrypt_mime(ByteView entity,
                                                         std::span<const std::vector<std::uint8_t>> certificates);

// A fresh version-4 UUID as 32 lower-case hex digits, for MIME boundaries.
std::optional<std::string> random_boundary_hex();

}  // namespace velta::mail

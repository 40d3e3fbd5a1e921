#pragma once
// Outgoing S/MIME without an outside tool: a detached SignedData wrapped as
// multipart/signed, and an EnvelopedData (RSA key transport, AES-256-CBC)
// for a list of recipient certificates.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// The entity in CR LF form beside its detached signature.
SmimeBuilt<std::vector<std::uint8_t>> smime_sign_mime(ByteView entity, const storage::SmimeIdentity& signer,
                                                      std::int64_t now);

SmimeBuilt<std::vector<std::uint8_t>> smime_encrypt_mime(ByteView entity,
                                                         std::span<const std::vector<std::uint8_t>> certificates);

// A fresh version-4 UUID as 32 lower-case hex digits, for MIME boundaries.
std::optional<std::string> random_boundary_hex();

}  // namespace velta::mail

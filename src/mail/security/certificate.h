#pragma once
// What the store needs to know of an X.509 certificate in DER: the
// addresses it names, its fingerprint, its validity, and whether it can
// receive RSA-encrypted mail.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velta::mail {

// The text between the last '<' and the following '>' when both are
// present, else the whole text; trimmed; ASCII letters lowered.
std::string normalize_address(std::string_view address);
// The e-mail addresses in the subject alternative names and the subject's
// emailAddress, normalised, each once, in that order; empty when the
// certificate does not parse.
std::vector<std::string> certificate_email_addresses(std::span<const std::uint8_t> der);
// SHA-256 of the DER bytes, lower-case hexadecimal.
std::string certificate_fingerprint_hex(std::span<const std::uint8_t> der);
// (not_before, not_after) in Unix seconds.
std::optional<std::pair<std::int64_t, std::int64_t>> certificate_validity(std::span<const std::uint8_t> der);
// An RSA key, key usage absent or allowing key encipherment, valid at `now`.
bool smime_certificate_has_rsa_key(std::span<const std::uint8_t> der, std::int64_t now);

}  // namespace velta::mail

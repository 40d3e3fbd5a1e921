/*
 * Seals a plaintext into a four-part dotted text, opens such a text again, and turns a collection
 * and id into an opaque element id. Sealing uses the encryption key and ids use the identifier
 * key, so neither job touches the other's key. Opening checks the number of parts, the version and
 * the key id before it decodes or decrypts, and nothing is kept between calls.
 */
#include "sync/run/sealed_element.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "core/base64.h"
#include "core/ui_language.h"
#include "veltatransfer/pqc/symmetric.h"

namespace velta::sync {

namespace {

// The format is chosen by language at run time, hence fmt::runtime; each translation must keep its
// single {}.
AppError sync_blob_error(std::string_view fault) {
    return AppError::parse(fmt::format(
        fmt::runtime(localized("blob de synchro : {}", "sync blob: {}", "Synchronisierungs-Blob: {}")), fault));
}

// Empty parts are kept: "a..b" gives three parts and an empty text gives one, so the caller's
// count is exact. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

}  // namespace

// A new nonce is drawn for each call, since AES-GCM must not reuse one under the same key. Hex and
// base64url contain no dot, so the joined text always splits back into four parts.
Result<std::string> sync_seal_element(const SyncKeys& keys, std::span<const std::uint8_t> plaintext,
                                      transfer::RandomSource& random) {
    std::array<std::uint8_t, transfer::kAeadNonceSize> nonce{};
    random.fill(nonce);
    VELTA_ASSIGN_OR_RETURN(auto sealed, transfer::aead_encrypt(keys.encryption_key.span(), nonce, plaintext));
    return "v1." + keys.key_id + "." + base64url_nopad_encode(nonce) + "." + base64url_nopad_encode(sealed);
}

Result<std::optional<SecretBytes>> sync_open_element(const SyncKeys& keys, std::string_view sealed) {
    const auto parts = split_dots(sealed);
    if (parts.size() != 4)
        return AppError::parse(
            std::string(localized("blob de synchro illisible", "unreadable sync blob", "unlesbarer Synchronisierungs-Blob")));
    if (parts[0] != "v1")
        return AppError::parse(fmt::format(fmt::runtime(localized("format de synchro inconnu : {}", "unknown sync format: {}",
                                                                  "unbekanntes Synchronisierungsformat: {}")),
                                           parts[0]));
    if (parts[1] != keys.key_id) return std::optional<SecretBytes>();
    const Base64Checked nonce = base64url_nopad_decode_checked(parts[2]);
    if (!nonce.fault.empty()) return sync_blob_error(nonce.fault);
    // The fixed-size span built for the decryption needs exactly this many bytes, so the length is
    // checked first.
    if (nonce.bytes.size() != transfer::kAeadNonceSize)
        return AppError::parse(std::string(
            localized("nonce de synchro invalide", "invalid sync nonce", "ungültige Synchronisierungs-Nonce")));
    const Base64Checked ct = base64url_nopad_decode_checked(parts[3]);
    if (!ct.fault.empty()) return sync_blob_error(ct.fault);
    VELTA_ASSIGN_OR_RETURN(
        auto plain, transfer::aead_decrypt(keys.encryption_key.span(),
                                           std::span<const std::uint8_t, transfer::kAeadNonceSize>(nonce.bytes.data(),
                                                                                                   transfer::kAeadNonceSize),
                                           ct.bytes));
    return std::optional<SecretBytes>(std::move(plain));
}

// The same pair gives the same id under the same identifier key, and the id does not show the
// names it came from.
std::string sync_element_id(const SyncKeys& keys, std::string_view collection, std::string_view id) {
    std::string info = "element:";
    info.append(collection).append("/").append(id);
    const SecretBytes prk = transfer::hkdf_sha256_extract(std::nullopt, keys.identifier_key.span());
    auto out = transfer::hkdf_sha256_expand(
        prk.bytes(), {std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(info.data()), info.size())}, 32);
    // 16 bytes are 128 bits, which at 6 bits a character take 22 characters: the length
    // is_b64url_id22 tests.
    return base64url_nopad_encode(out->bytes().subspan(0, 16));
}

bool is_b64url_id22(std::string_view text) {
    if (text.size() != 22) return false;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace velta::sync

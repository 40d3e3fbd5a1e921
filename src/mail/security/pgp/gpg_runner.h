#pragma once
// The mail side's gpg runs: decrypt a message, encrypt for fingerprints,
// verify a detached signature, list one key. Each run blocks its thread
// until gpg ends or its deadline passes; callers use the blocking pool.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/secret_bytes.h"
#include "mail/security/pgp/gpg_process.h"

namespace velta::mail {

using GpgHome = std::optional<std::string>;

// What a decryption or verification reported.
struct GpgReport {
    std::string status;          // the status channel's text
    std::string signer_listing;  // colon listing of the VALIDSIG key, or empty
};

struct GpgDecrypted {
    SecretBytes plaintext;
    GpgReport report;
};

// [--homedir home] --batch --no-tty --no-auto-key-retrieve
std::vector<std::string> gpg_base_args(const GpgHome& home);

// Failures are message-only errors whose text is the one described for
// each run (a refused decryption's text is the whole status text).
Result<GpgDecrypted> gpg_decrypt(const GpgHome& home, std::span<const std::uint8_t> message,
                                 const GpgLimits& limits = {});
Result<std::vector<std::uint8_t>> gpg_encrypt(const GpgHome& home, std::span<const std::uint8_t> plaintext,
                                              const std::vector<std::string>& recipients,
                                              const GpgLimits& limits = {});
Result<GpgReport> gpg_verify_detached(const GpgHome& home, std::span<const std::uint8_t> signed_data,
                                      std::span<const std::uint8_t> signature, const GpgLimits& limits = {});
// Empty text when gpg cannot be run.
std::string gpg_key_listing(const GpgHome& home, const std::string& selector, const GpgLimits& limits = {});

// The detached-signature verifier of the fetch path's analysis.
using DetachedVerifier =
    std::function<Result<GpgReport>(std::span<const std::uint8_t> signed_data, std::span<const std::uint8_t> signature)>;
DetachedVerifier make_gpg_verifier(GpgHome home, GpgLimits limits = {});

}  // namespace velta::mail

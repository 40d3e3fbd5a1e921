/*
 * Runs gpg over an encrypted package body and turns its status text into a result or an error. The
 * plaintext is gpg's output, and the signer is parsed from the same status text that proves the
 * decryption, so one run yields both. A missing or invalid signature does not fail the call; the
 * caller has to look at it.
 */
#include "mail/security/pgp/package_decrypt.h"

#include "core/ui_language.h"
#include "mail/security/pgp/gpg_status.h"
#include "mail/security/pgp/key_import.h"
#include "mail/security/pgp/gpg_text.h"

namespace velta::mail {

std::optional<PackageSigner> package_signer_from_status(std::string_view status) {
    // Only status-channel lines count: a user ID or file name that gpg prints
    // on its human channel can never add a keyword here.
    bool good = false, bad = false, validsig = false;
    std::optional<std::string> uid, fingerprint;
    std::string trust = "unknown";
    for (const auto& w : gpg_status_lines(status)) {
        const std::string_view kw = w[0];
        if (kw == "GOODSIG") {
            good = true;
            if (w.size() >= 3) {
                std::string u;
                // GOODSIG has the key id in word 1 and the user ID from word 2 on, split at
                // spaces, so the words are joined again.
                for (std::size_t i = 2; i < w.size(); ++i) {
                    if (i > 2) u += ' ';
                    u += w[i];
                }
                uid = std::move(u);
            }
        } else if (kw == "BADSIG" || kw == "ERRSIG" || kw == "EXPSIG" || kw == "EXPKEYSIG" || kw == "REVKEYSIG") {
            // One such keyword anywhere makes valid false, even beside GOODSIG and VALIDSIG.
            bad = true;
        } else if (kw == "VALIDSIG") {
            validsig = true;
            if (w.size() >= 2) fingerprint = std::string(w[1]);
        } else if (kw == "TRUST_ULTIMATE") trust = "ultimate";
        else if (kw == "TRUST_FULLY") trust = "full";
        else if (kw == "TRUST_MARGINAL") trust = "marginal";
        else if (kw == "TRUST_NEVER") trust = "never";
        else if (kw == "TRUST_UNDEFINED") trust = "undefined";
    }
    if (!fingerprint) return std::nullopt;
    PackageSigner s;
    s.signer_fingerprint = *fingerprint;
    s.signer_uid = std::move(uid);
    // Trust plays no part here: a signature by a key marked never can still be valid.
    s.valid = good && validsig && !bad;
    s.trust = std::move(trust);
    return s;
}

Result<DecryptedPackage> gpg_decrypt_package(std::span<const std::uint8_t> body, const GpgLimits& limits) {
    GpgInvocation inv;
    inv.args = {"--batch", "--yes", "--no-auto-key-retrieve", "--decrypt", "--status-fd", kGpgStatusFd};
    inv.input = std::vector<std::uint8_t>(body.begin(), body.end());
    inv.deadline = limits.crypt;
    GpgProcessResult r = run_gpg_process(std::move(inv));
    // Process and write failures come first, since the status text of a run that broke off proves
    // nothing.
    if (r.error) return gpg_process_failure(*r.error);
    if (r.exit.write_error) return gpg_write_failure(*r.exit.write_error);
    const std::string status = gpg_text(r.exit.status);
    if (!decryption_succeeded(status))
        return AppError::message(std::string(localized("Échec du déchiffrement : ", "Decryption failed: ",
                                                       "Entschlüsselung fehlgeschlagen: ")) +
                                 status);
    DecryptedPackage p;
    p.data = std::move(r.exit.out);
    p.signature = package_signer_from_status(status);
    return p;
}

}  // namespace velta::mail

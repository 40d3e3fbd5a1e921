#pragma once
// The one seam through which building a message detail reaches CMS and gpg:
// S/MIME verification and content types, detached OpenPGP verification,
// decryption and the reading of gpg's status lines. The real backend uses
// our CMS code and gpg; tests hand in scripted ones.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "mail/security/cms/content_info.h"
#include "mail/security/cms/unsigned_content.h"
#include "mail/security/cms/verify_signed.h"
#include "mail/security/der/der_element.h"
#include "mail/security/pgp/gpg_runner.h"
#include "records/mail_security.h"

namespace velta::mail {

class TrustAnchors;

class SecurityBackend {
public:
    virtual ~SecurityBackend() = default;

    // S/MIME. The time is Unix seconds.
    virtual SmimeVerification smime_verify_signed(ByteView signed_data, const std::optional<std::string>& sender,
                                                  std::int64_t now) const = 0;
    virtual std::optional<std::vector<std::string>> cms_enveloped_recipients(ByteView der) const = 0;
    virtual UnsignedContent cms_unsigned_content(ByteView der) const = 0;
    // The roots signed parts are validated against; the built-in ones unless
    // the backend was made with others.
    virtual const TrustAnchors& smime_anchors() const;

    // OpenPGP. An error means gpg could not give a verdict (not run, timed
    // out); the verifier of a signature check is then missing.
    virtual Result<GpgReport> gpg_verify_detached(std::span<const std::uint8_t> signed_data,
                                                  std::span<const std::uint8_t> signature) const = 0;
    // The error's text is gpg's status text when gpg refused.
    virtual Result<GpgDecrypted> gpg_decrypt(const GpgHome& home, std::span<const std::uint8_t> data) const = 0;
    virtual std::optional<SignatureCheck> map_openpgp_result(const GpgReport& report,
                                                             const std::optional<std::string>& sender) const = 0;
};

// Our CMS code with the built-in roots, gpg with the user's default home
// (each run under gpg's own wall-clock limit).
std::shared_ptr<const SecurityBackend> real_security_backend();
// The same, validating S/MIME signatures against `anchors` alone (a test's
// own CA); a null set means the built-in roots.
std::shared_ptr<const SecurityBackend> real_security_backend(std::shared_ptr<const TrustAnchors> anchors);
// No verifier and no decryption: S/MIME checks read unverifiable/noVerifier,
// OpenPGP verification gives none, decryption fails.
std::shared_ptr<const SecurityBackend> inert_security_backend();

// What building a detail needs from outside: the seam and the clock.
struct DetailEnv {
    std::shared_ptr<const SecurityBackend> security = real_security_backend();
    Clock* clock = &system_clock();
};

}  // namespace velta::mail

/*
 * Supplies two implementations of the security interface used by the analysis and decryption code.
 * One forwards to the actual S/MIME and gpg functions, the other runs nothing and gives fixed
 * answers. Callers get them as shared pointers to const; the default ones are created once and
 * reused, while custom trust anchors get a backend of their own.
 */
#include "mail/detail/security_backend.h"

#include "mail/security/trust_anchors.h"
#include "mail/security/pgp/verification_result.h"
#include "mail/security/cms/unsigned_content.h"

namespace velta::mail {

namespace {

class RealBackend final : public SecurityBackend {
public:
    // Null anchors are allowed and mean the built-in ones, chosen at each call of smime_anchors.
    explicit RealBackend(std::shared_ptr<const TrustAnchors> anchors = nullptr) : anchors_(std::move(anchors)) {}

    const TrustAnchors& smime_anchors() const override { return anchors_ ? *anchors_ : builtin_trust_anchors(); }
    SmimeVerification smime_verify_signed(ByteView signed_data, const std::optional<std::string>& sender,
                                          std::int64_t now) const override {
        // The namespace prefix is required here and in the methods below: without it the name
        // would find the member function itself.
        return mail::smime_verify_signed(std::nullopt, signed_data, sender, smime_anchors(), now);
    }
    std::optional<std::vector<std::string>> cms_enveloped_recipients(ByteView der) const override {
        return mail::cms_enveloped_recipients(der);
    }
    UnsignedContent cms_unsigned_content(ByteView der) const override { return mail::cms_unsigned_content(der); }
    Result<GpgReport> gpg_verify_detached(std::span<const std::uint8_t> signed_data,
                                          std::span<const std::uint8_t> signature) const override {
        return mail::gpg_verify_detached(std::nullopt, signed_data, signature);
    }
    Result<GpgDecrypted> gpg_decrypt(const GpgHome& home, std::span<const std::uint8_t> data) const override {
        return mail::gpg_decrypt(home, data);
    }
    std::optional<SignatureCheck> map_openpgp_result(const GpgReport& report,
                                                     const std::optional<std::string>& sender) const override {
        return mail::map_openpgp_result(report, sender);
    }

private:
    std::shared_ptr<const TrustAnchors> anchors_;
};

class InertBackend final : public SecurityBackend {
public:
    // Reports the signature as unverifiable for lack of a verifier, so it is not mistaken for a
    // bad one.
    SmimeVerification smime_verify_signed(ByteView, const std::optional<std::string>&, std::int64_t) const override {
        SmimeVerification v;
        v.check.scheme = Scheme::Smime;
        v.check.status = SigStatus::Unverifiable;
        v.check.reason = Reason::NoVerifier;
        return v;
    }
    std::optional<std::vector<std::string>> cms_enveloped_recipients(ByteView) const override { return std::nullopt; }
    // NotApplicable, unlike NoContent, makes the S/MIME analysis go on to smime_verify_signed, so
    // the missing verifier shows up in the result.
    UnsignedContent cms_unsigned_content(ByteView) const override { return NotApplicable{}; }
    Result<GpgReport> gpg_verify_detached(std::span<const std::uint8_t>, std::span<const std::uint8_t>) const override {
        return AppError::message("no verifier");
    }
    Result<GpgDecrypted> gpg_decrypt(const GpgHome&, std::span<const std::uint8_t>) const override {
        return AppError::message("no decryption");
    }
    std::optional<SignatureCheck> map_openpgp_result(const GpgReport&, const std::optional<std::string>&) const override {
        return std::nullopt;
    }
};

}  // namespace

// The inert backend relies on this default, so building a verification context works with it too.
const TrustAnchors& SecurityBackend::smime_anchors() const { return builtin_trust_anchors(); }

std::shared_ptr<const SecurityBackend> real_security_backend() {
    // The language makes this first-call initialisation thread-safe, and later calls share the
    // same object.
    static const auto backend = std::make_shared<const RealBackend>();
    return backend;
}

std::shared_ptr<const SecurityBackend> real_security_backend(std::shared_ptr<const TrustAnchors> anchors) {
    // Without anchors the shared instance is enough; otherwise each call makes a new backend that
    // keeps its anchors alive.
    if (!anchors) return real_security_backend();
    return std::make_shared<const RealBackend>(std::move(anchors));
}

std::shared_ptr<const SecurityBackend> inert_security_backend() {
    static const auto backend = std::make_shared<const InertBackend>();
    return backend;
}

}  // namespace velta::mail

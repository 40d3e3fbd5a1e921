/*
 * Stands in for the real security backend so a test can decide what each query answers. The
 * overrides ignore most arguments and return what the matching public field holds, either a stored
 * value or the result of a callable. Tests set the fields before running the analysis, and the
 * counter then shows whether the backend was consulted.
 */
#pragma once
// A security backend whose answers the test sets, counting the calls.

#include <functional>

#include "mail/detail/security_backend.h"
#include "mail/security/cms/unsigned_content.h"

namespace velta::mail::scripted {

struct ScriptedBackend final : SecurityBackend {
    // Left empty by default, so a signed-data query then yields a default-constructed
    // SmimeVerification.
    std::function<SmimeVerification(ByteView)> smime;
    std::optional<std::vector<std::string>> enveloped;
    std::function<UnsignedContent(ByteView)> unsigned_content = [](ByteView) { return UnsignedContent{NotApplicable{}}; };
    std::function<Result<GpgReport>()> verify = [] { return Result<GpgReport>(AppError::message("no gpg")); };
    std::function<Result<GpgDecrypted>()> decrypt = [] { return Result<GpgDecrypted>(AppError::message("no gpg")); };
    std::optional<SignatureCheck> verdict;
    // Mutable because the overrides are const. map_openpgp_result leaves it alone, so it counts
    // queries and not mappings.
    mutable int calls = 0;

    SmimeVerification smime_verify_signed(ByteView data, const std::optional<std::string>&, std::int64_t) const override {
        ++calls;
        if (smime) return smime(data);
        return {};
    }
    std::optional<std::vector<std::string>> cms_enveloped_recipients(ByteView) const override {
        ++calls;
        return enveloped;
    }
    UnsignedContent cms_unsigned_content(ByteView der) const override {
        ++calls;
        return unsigned_content(der);
    }
    Result<GpgReport> gpg_verify_detached(std::span<const std::uint8_t>, std::span<const std::uint8_t>) const override {
        ++calls;
        return verify();
    }
    Result<GpgDecrypted> gpg_decrypt(const GpgHome&, std::span<const std::uint8_t>) const override {
        ++calls;
        return decrypt();
    }
    std::optional<SignatureCheck> map_openpgp_result(const GpgReport&, const std::optional<std::string>&) const override {
        return verdict;
    }
};

}  // namespace velta::mail::scripted

/*
 * Looks at the outer content type before parsing deeper; a SignedData with even one signer is
 * NotApplicable, so content that has a signature to check isn't returned here.
 */
#include "mail/security/cms/unsigned_content.h"

#include "mail/security/cms/content_info.h"
#include "mail/security/cms/signed_data.h"

namespace velta::mail {

UnsignedContent cms_unsigned_content(ByteView der) {
    auto ci = cms_parse_content_info(der);
    if (!ci) return NotApplicable{};
    if (ci->content_type == kOidCompressedData) return NoContent{};
    auto sd = cms_parse_signed_data(der);
    if (!sd || !sd->signer_infos.empty()) return NotApplicable{};
    if (!sd->content) return NoContent{};
    return std::move(*sd->content);
}

}  // namespace velta::mail

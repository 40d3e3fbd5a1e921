/*
 * Brings the address's domain and the recorded DMARC domain to one key form through the same
 * conversion, so that different spellings of a domain compare equal. An address or domain without
 * a key never passes.
 */
#include "message/dmarc_pass.h"

#include <unicode/uidna.h>

#include <optional>
#include <string>

#include "core/unicode_trim.h"

namespace velta::search {

namespace {

// Lower case, trailing dots dropped, Unicode labels to their ASCII form;
// none for what the IDNA conversion refuses.
std::optional<std::string> domain_key(std::string_view domain) {
    while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    if (domain.empty()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) return std::nullopt;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    std::string out(domain.size() * 4 + 64, '\0');
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    uidna_close(idna);
    // Only hyphen errors are tolerated here, unlike in normalize_domain, which also lets empty and
    // overlong labels through: "a..b" is refused here but not there.
    const std::uint32_t fatal = info.errors & ~static_cast<std::uint32_t>(UIDNA_ERROR_LEADING_HYPHEN |
                                                                          UIDNA_ERROR_TRAILING_HYPHEN |
                                                                          UIDNA_ERROR_HYPHEN_3_4);
    if (U_FAILURE(status) || fatal != 0 || n <= 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

bool dmarc_passes_for_address(const AuthResults& results, std::string_view address) {
    const std::string_view a = trim_unicode_whitespace(address);
    // The last "@" is used because a quoted local part may hold one itself; a closing ">" left
    // from a bracketed address is cut below.
    const auto at = a.rfind('@');
    if (at == std::string_view::npos) return false;
    std::string_view domain = a.substr(at + 1);
    while (!domain.empty() && domain.back() == '>') domain.remove_suffix(1);
    const auto want = domain_key(domain);
    if (!want || results.dmarc != "pass" || !results.dmarc_from) return false;
    // want holds a value here, so a recorded domain without a key compares unequal instead of
    // matching none with none.
    return domain_key(*results.dmarc_from) == want;
}

}  // namespace velta::search

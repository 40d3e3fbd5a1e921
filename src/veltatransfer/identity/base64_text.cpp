/*
 * Turns base64 text into bytes, or into a localized error quoting the decoder's fault text; an
 * empty fault text is what marks success, even when no bytes come out.
 */
#include "veltatransfer/identity/base64_text.h"

#include <fmt/format.h>

#include "core/base64.h"
#include "core/ui_language.h"
#include "text/unicode_text.h"

namespace velta::transfer {

Result<std::vector<std::uint8_t>> decode_base64_text(std::string_view text) {
    Base64Checked decoded = base64_decode_checked(mail::trim_unicode_space(text));
    if (!decoded.fault.empty())
        return AppError::message(fmt::format(
            fmt::runtime(localized("base64 invalide: {}", "invalid base64: {}", "ungültiges Base64: {}")), decoded.fault));
    return std::move(decoded.bytes);
}

}  // namespace velta::transfer

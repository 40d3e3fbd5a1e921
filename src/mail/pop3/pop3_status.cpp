#include "mail/pop3/pop3_status.h"

#include <fmt/format.h>

#include "core/ui_language.h"
#include "mail/mime/utf8_lossy.h"
#include "mail/unicode_text.h"

namespace velta::pop3 {

using mail::trim_unicode_space;
using mail::utf8_lossy;

Result<std::string> pop3_expect_ok(std::string_view line, std::string_view label) {
    const std::string text = utf8_lossy(line);
    std::string_view v = text;
    if (v.size() > 2 && v.starts_with("+OK")) return std::string(trim_unicode_space(v.substr(3)));
    if (v.size() > 3 && v.starts_with("-ERR")) v.remove_prefix(4);
    const std::string said(trim_unicode_space(v));
    const std::string message = fmt::format(
        fmt::runtime(localized("{} refusé : {}", "{} refused: {}", "{} abgelehnt: {}")), label, said);
    return AppError::session("POP3: " + message, SessionReason::CommandRefused);
}

namespace {
bool holds_retry_code(const std::string& text) {
    return text.find("[IN-USE]") != std::string::npos || text.find("[SYS/TEMP]") != std::string::npos;
}
}  // namespace

AppError pop3_classify_response_code(AppError error) {
    if (error.kind() == AppError::Kind::Pop3) {
        if (holds_retry_code(error.inner())) return error;
        return AppError::session("POP3: " + error.inner(), SessionReason::CredentialsRejected);
    }
    if (error.kind() == AppError::Kind::Session && error.reason() == SessionReason::CommandRefused) {
        if (holds_retry_code(error.inner())) return error;
        return AppError::session(error.inner(), SessionReason::CredentialsRejected);
    }
    return error;
}

std::vector<UidlEntry> pop3_parse_uidl(std::string_view listing) {
    std::vector<UidlEntry> out;
    while (!listing.empty()) {
        const auto lf = listing.find('\n');
        std::string_view line = listing.substr(0, lf);
        listing = lf == std::string_view::npos ? std::string_view{} : listing.substr(lf + 1);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (auto entry = mail::pop3_parse_msg_number(line)) out.push_back(std::move(*entry));
    }
    return out;
}

}  // namespace velta::pop3

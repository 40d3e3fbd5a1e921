#include "mail/imap/xoauth2.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "core/base64.h"
#include "core/ui_language.h"

namespace velta::imap {

namespace {

std::string lossy_utf8(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool good = len > 0 && i + len <= s.size();
        for (int k = 1; good && k < len; ++k) good = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
        if (!good) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(s.substr(i, len));
        i += static_cast<std::size_t>(len);
    }
    return out;
}

}  // namespace

std::string xoauth2_initial_response(std::string_view login, std::string_view token) {
    std::string raw = "user=";
    raw += login;
    raw += '\x01';
    raw += "auth=Bearer ";
    raw += token;
    raw += "\x01\x01";
    std::string out = base64_encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    OPENSSL_cleanse(raw.data(), raw.size());
    return out;
}

std::string Xoauth2Authenticator::on_challenge(std::string_view decoded) {
    if (!decoded.empty()) {
        std::lock_guard lock(slot_->mu);
        slot_->text = lossy_utf8(decoded);
    }
    return {};
}

std::optional<AppError> xoauth2_refusal_error(RefusalSlot& slot) {
    std::optional<std::string> text;
    {
        std::lock_guard lock(slot.mu);
        text.swap(slot.text);
    }
    if (!text) return std::nullopt;
    return AppError::imap(fmt::format(
        fmt::runtime(localized("XOAUTH2 refusé par le serveur : {}", "XOAUTH2 refused by the server: {}",
                               "XOAUTH2 vom Server abgelehnt: {}")),
        *text));
}

}  // namespace velta::imap

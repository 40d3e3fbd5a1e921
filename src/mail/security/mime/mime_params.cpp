#include "mail/security/mime/mime_params.h"

#include "core/unicode_trim.h"

namespace velta::mail {

namespace {
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}
std::string_view trim_start(std::string_view s) {
    const std::string_view t = trim_unicode_whitespace(s);
    return t.empty() ? t : s.substr(static_cast<std::size_t>(t.data() - s.data()));
}
}  // namespace

std::optional<std::string_view> MimeParams::get(std::string_view name) const {
    for (const auto& [n, v] : params)
        if (n == name) return std::string_view(v);
    return std::nullopt;
}

MimeParams parse_mime_params(std::string_view header_value) {
    MimeParams out;
    const std::size_t semi = header_value.find(';');
    out.value = lower(trim_unicode_whitespace(header_value.substr(0, semi)));
    std::string_view rest = semi == std::string_view::npos ? std::string_view() : header_value.substr(semi);
    while (!rest.empty() && rest[0] == ';') {
        rest = trim_start(rest.substr(1));
        const std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos) break;
        std::string name = lower(trim_unicode_whitespace(rest.substr(0, eq)));
        rest = trim_start(rest.substr(eq + 1));
        std::string value;
        if (!rest.empty() && rest[0] == '"') {
            std::size_t i = 1;
            bool closed = false;
            for (; i < rest.size(); ++i) {
                if (rest[i] == '\\') {
                    if (i + 1 < rest.size()) value += rest[++i];
                } else if (rest[i] == '"') {
                    closed = true;
                    break;
                } else {
                    value += rest[i];
                }
            }
            const std::size_t next = closed ? rest.find(';', i + 1) : std::string_view::npos;
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
        } else {
            const std::size_t next = rest.find(';');
            value = std::string(trim_unicode_whitespace(rest.substr(0, next)));
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
        }
        out.params.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

}  // namespace velta::mail

#include "mail/outgoing/content_type.h"

#include "mail/outgoing/header_encoding.h"

namespace velta::mail {

namespace {

bool token_char(char ch) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) return false;
    return std::string_view("()<>@,;:\\\"/[]?=").find(ch) == std::string_view::npos;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    void skip_ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    bool done() const { return i >= s.size(); }
    std::optional<std::string> token() {
        std::size_t start = i;
        while (i < s.size() && token_char(s[i])) ++i;
        if (i == start) return std::nullopt;
        std::string t(s.substr(start, i - start));
        for (auto& c : t) c = lower(c);
        return t;
    }
    std::optional<std::string> value() {
        if (i < s.size() && s[i] == '"') {
            std::string out;
            ++i;
            while (i < s.size() && s[i] != '"') {
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                if (s[i] == '\r' || s[i] == '\n') return std::nullopt;
                out += s[i++];
            }
            if (i >= s.size()) return std::nullopt;
            ++i;
            return out;
        }
        std::size_t start = i;
        while (i < s.size() && token_char(s[i])) ++i;
        if (i == start) return std::nullopt;
        return std::string(s.substr(start, i - start));
    }
};

}  // namespace

std::optional<ContentType> parse_content_type(std::string_view value) {
    Cursor c{value};
    ContentType ct;
    c.skip_ws();
    auto type = c.token();
    if (!type || c.done() || c.s[c.i] != '/') return std::nullopt;
    ++c.i;
    auto sub = c.token();
    if (!sub) return std::nullopt;
    ct.type = *type;
    ct.subtype = *sub;
    c.skip_ws();
    while (!c.done()) {
        if (c.s[c.i] != ';') return std::nullopt;
        ++c.i;
        c.skip_ws();
        if (c.done()) break;  // a trailing ";" is harmless
        auto name = c.token();
        if (!name) return std::nullopt;
        c.skip_ws();
        if (c.done() || c.s[c.i] != '=') return std::nullopt;
        ++c.i;
        c.skip_ws();
        auto v = c.value();
        if (!v) return std::nullopt;
        ct.params.emplace_back(std::move(*name), std::move(*v));
        c.skip_ws();
    }
    return ct;
}

ContentType content_type_or_octet_stream(std::string_view value) {
    if (auto ct = parse_content_type(value)) return std::move(*ct);
    return ContentType{"application", "octet-stream", {}};
}

std::string ContentType::to_header_value() const {
    std::string out = media_type();
    for (const auto& [name, v] : params) {
        out += "; ";
        out += encode_parameter(name, v);
    }
    return out;
}

}  // namespace velta::mail

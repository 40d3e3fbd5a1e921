#include "mail/outgoing/mailbox.h"

#include "mail/outgoing/header_encoding.h"

namespace velta::mail {

namespace {

AppError bad(std::string_view text) { return AppError::invalid(std::string(text)); }

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool atext(unsigned char c) {
    if (c >= 0x80) return true;  // internationalised local parts (RFC 6531)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_user(std::string_view u) {
    if (u.size() >= 2 && u.front() == '"' && u.back() == '"') {
        for (std::size_t i = 1; i + 1 < u.size(); ++i) {
            auto c = static_cast<unsigned char>(u[i]);
            if (c < 0x20 || c == 0x7F) return false;
            if (c == '\\') {
                if (i + 2 >= u.size()) return false;
                ++i;
            } else if (c == '"') {
                return false;
            }
        }
        return true;
    }
    if (u.front() == '.' || u.back() == '.' || u.find("..") != std::string_view::npos) return false;
    for (unsigned char c : u)
        if (c != '.' && !atext(c)) return false;
    return true;
}

bool valid_domain(std::string_view d) {
    if (d.size() >= 2 && d.front() == '[' && d.back() == ']') {
        for (std::size_t i = 1; i + 1 < d.size(); ++i) {
            auto c = static_cast<unsigned char>(d[i]);
            if (c <= 0x20 || c >= 0x7F || c == '[' || c == ']' || c == '\\') return false;
        }
        return d.size() > 2;
    }
    if (d.size() > 253) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = d.find('.', start);
        std::string_view label = d.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (unsigned char c : label) {
            bool ok = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool has_line_control(std::string_view s) {
    for (unsigned char c : s)
        if (c == 0 || c == '\r' || c == '\n') return true;
    return false;
}

// A quoted display name loses its quotes and escapes; a bare one is kept.
std::optional<std::string> unquote_name(std::string_view n) {
    n = trim_ascii(n);
    if (n.empty()) return std::nullopt;
    if (n.size() >= 2 && n.front() == '"' && n.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < n.size(); ++i) {
            if (n[i] == '\\' && i + 2 < n.size()) ++i;
            out += n[i];
        }
        if (out.empty()) return std::nullopt;
        return out;
    }
    return std::string(n);
}

}  // namespace

Result<std::string> parse_address(std::string_view text) {
    std::string_view a = trim_ascii(text);
    if (a.empty()) return bad(address_error::kInput);
    if (has_line_control(a)) return bad(address_error::kInput);
    if (a.find('<') != std::string_view::npos || a.find('>') != std::string_view::npos)
        return bad(address_error::kUnbalanced);
    std::size_t at = a.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == a.size()) return bad(address_error::kMissingPart);
    std::string_view user = a.substr(0, at);
    std::string_view domain = a.substr(at + 1);
    if (!valid_user(user)) return bad(address_error::kUser);
    if (!valid_domain(domain)) return bad(address_error::kDomain);
    return std::string(a);
}

Result<Mailbox> parse_mailbox(std::string_view entry) {
    std::string_view s = trim_ascii(entry);
    if (s.empty()) return bad(address_error::kInput);
    std::size_t lt = s.rfind('<');
    bool has_gt = s.find('>') != std::string_view::npos;
    if (lt == std::string_view::npos) {
        if (has_gt) return bad(address_error::kUnbalanced);
        VELTA_ASSIGN_OR_RETURN(std::string addr, parse_address(s));
        return Mailbox{std::nullopt, std::move(addr)};
    }
    if (s.back() != '>') return bad(address_error::kUnbalanced);
    std::string_view inner = s.substr(lt + 1, s.size() - lt - 2);
    std::string_view name = s.substr(0, lt);
    if (inner.find('>') != std::string_view::npos) return bad(address_error::kUnbalanced);
    bool quoted_name = trim_ascii(name).size() >= 2 && trim_ascii(name).front() == '"';
    if (!quoted_name && (name.find('<') != std::string_view::npos || name.find('>') != std::string_view::npos))
        return bad(address_error::kUnbalanced);
    VELTA_ASSIGN_OR_RETURN(std::string addr, parse_address(inner));
    return Mailbox{unquote_name(name), std::move(addr)};
}

Result<std::vector<Mailbox>> parse_mailbox_list(const std::vector<std::string>& entries) {
    std::vector<Mailbox> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        VELTA_ASSIGN_OR_RETURN(Mailbox m, parse_mailbox(e));
        out.push_back(std::move(m));
    }
    return out;
}

std::string Mailbox::to_header() const {
    if (!name) return address;
    return encode_phrase(*name) + " <" + address + ">";
}

std::string mailbox_list_header(const std::vector<Mailbox>& boxes) {
    std::string out;
    for (const auto& b : boxes) {
        if (!out.empty()) out += ", ";
        out += b.to_header();
    }
    return out;
}

}  // namespace velta::mail

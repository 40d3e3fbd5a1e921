#include "mail/outgoing/message_id.h"

#include "mail/outgoing/mime_random.h"

namespace velta::mail {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view strip_brackets(std::string_view v) {
    v = trim(v);
    while (!v.empty() && v.front() == '<') v.remove_prefix(1);
    while (!v.empty() && v.back() == '>') v.remove_suffix(1);
    return trim(v);
}

}  // namespace

std::string make_message_id(std::string_view sender) {
    std::string_view domain;
    if (auto at = sender.rfind('@'); at != std::string_view::npos) domain = trim(sender.substr(at + 1));
    if (domain.empty()) domain = kPlaceholderMessageIdDomain;
    return "<" + uuid_v4_hex() + "@" + std::string(domain) + ">";
}

std::optional<std::string> bracket_message_id(std::string_view value) {
    std::string_view rest = strip_brackets(value);
    if (rest.empty()) return std::nullopt;
    return "<" + std::string(rest) + ">";
}

std::optional<std::string> validate_message_id(std::string_view value) {
    std::string_view rest = strip_brackets(value);
    if (rest.empty() || rest.find('@') == std::string_view::npos) return std::nullopt;
    for (unsigned char c : rest)
        if (c < 33 || c > 126 || c == '"' || c == '<' || c == '>' || c == '\\') return std::nullopt;
    return "<" + std::string(rest) + ">";
}

}  // namespace velta::mail

#include "veltatransfer/autoverify/verification_rules.h"

#include <algorithm>

#include "core/regex.h"
#include "text/unicode_text.h"
#include "text/utf8_lossy.h"

namespace velta::autoverify {

using mail::ascii_lower;
using mail::trim_unicode_space;
using mail::trim_unicode_space_start;
using mail::unicode_lower;
using mail::utf8_lossy;

namespace {

const Regex& verification_code_pattern() {
    // The bounding characters belong to the match: a code right after
    // another, one separator apart, is part of its bound and is not found.
    static const Regex pattern("(?:^|[^0-9])([0-9]{3})[ \\x{00A0}\\x{202F}]?([0-9]{3})(?:[^0-9]|$)");
    return pattern;
}

bool names_product(std::string_view subject) {
    return unicode_lower(subject).find("corvane") != std::string::npos;
}

bool ascii_name_equals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The first `n` Unicode scalar values of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        i = std::min(text.size(), i + len);
        ++count;
    }
    return text.substr(0, i);
}

}  // namespace

std::vector<std::string> find_verification_codes(std::string_view text) {
    std::vector<std::string> codes;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto m = verification_code_pattern().find(text, start);
        if (!m) break;
        std::string code = std::string(*m->group(1)) + std::string(*m->group(2));
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(std::move(code));
        start = m->end > m->begin ? m->end : m->begin + 1;
    }
    return codes;
}

bool is_reply_or_forward_subject(std::string_view subject) {
    const std::string s = unicode_lower(trim_unicode_space_start(subject));
    if (s.size() < 3) return false;
    for (std::string_view p : {"re:", "fw:", "tr:", "aw:", "wg:", "rv:"})
        if (s.starts_with(p)) return true;
    return s.size() >= 4 && (s.starts_with("re :") || s.starts_with("fwd:"));
}

std::optional<std::string> subject_verification_code(std::string_view subject) {
    if (is_reply_or_forward_subject(subject) || !names_product(subject)) return std::nullopt;
    auto codes = find_verification_codes(subject);
    if (codes.size() != 1) return std::nullopt;
    return std::move(codes.front());
}

std::optional<std::string> body_verification_code(std::string_view body) {
    auto codes = find_verification_codes(first_characters(body, kBodyCharacters));
    if (codes.size() != 1) return std::nullopt;
    return std::move(codes.front());
}

std::optional<std::string> header_value_unfolded(std::string_view header_block, std::string_view name) {
    const std::string text = utf8_lossy(header_block);
    std::optional<std::string> value;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = end + 1;
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') {
            if (value) {
                *value += ' ';
                *value += trim_unicode_space(line);
            }
            continue;
        }
        if (value) break;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (ascii_name_equals(trim_unicode_space(line.substr(0, colon)), name))
            value = std::string(trim_unicode_space(line.substr(colon + 1)));
    }
    if (!value) return std::nullopt;
    return std::string(trim_unicode_space(*value));
}

std::optional<std::string> header_verification_code(std::string_view header_block, std::string_view nonce) {
    auto sent_nonce = header_value_unfolded(header_block, kNonceHeader);
    if (!sent_nonce || *sent_nonce != nonce) return std::nullopt;
    auto code = header_value_unfolded(header_block, kCodeHeader);
    if (!code || code->size() != 6) return std::nullopt;
    for (char c : *code)
        if (c < '0' || c > '9') return std::nullopt;
    return code;
}

std::string normalize_sender_address(std::string_view text) {
    const std::size_t open = text.find('<');
    const std::size_t close = text.rfind('>');
    std::string_view kept = text;
    if (open != std::string_view::npos && close != std::string_view::npos && close > open)
        kept = text.substr(open + 1, close - open - 1);
    return ascii_lower(trim_unicode_space(kept));
}

bool is_plain_sender_address(std::string_view sender) {
    if (std::count(sender.begin(), sender.end(), '@') != 1) return false;
    return std::all_of(sender.begin(), sender.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace velta::autoverify

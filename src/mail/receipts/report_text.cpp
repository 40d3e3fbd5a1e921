/*
 * Small text helpers for reading report parts: bytes are made valid UTF-8, folded lines are
 * joined, and the result is split into lines and field values.
 */
#include "mail/receipts/report_text.h"

#include "text/utf8_lossy.h"
#include "text/unicode_text.h"

namespace velta::mail {

std::string crlf_to_lf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a CR only when an LF follows; a lone CR stays in the text.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::string unfold_report_text(std::string_view text) {
    const std::string lf = crlf_to_lf(text);
    std::string out;
    out.reserve(lf.size());
    for (std::size_t i = 0; i < lf.size(); ++i) {
        // A line starting with a space or tab continues the one before. The line feed and that one
        // character become a single space, so "a\r\n\tb" gives "a b"; further blanks are kept.
        if (lf[i] == '\n' && i + 1 < lf.size() && (lf[i + 1] == ' ' || lf[i + 1] == '\t')) {
            out += ' ';
            ++i;
            continue;
        }
        out += lf[i];
    }
    return out;
}

// The results are views into `text`, so the caller must keep that string alive. "a\n\nb\n" gives
// "a", "" and "b": empty lines count, but a final line feed adds none.
std::vector<std::string_view> report_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            out.push_back(text.substr(pos));
            break;
        }
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// "rfc822; <x>" becomes "x"; without a semicolon the whole value is used. The result may be empty.
std::string after_last_semicolon(std::string_view value) {
    const std::size_t semi = value.rfind(';');
    std::string_view v = trim_unicode_space(semi == std::string_view::npos ? value : value.substr(semi + 1));
    while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
    return std::string(v);
}

std::string part_text(std::string_view body) { return utf8_lossy(body); }

}  // namespace velta::mail

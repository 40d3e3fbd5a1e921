/*
 * Builds percent-encoded text byte by byte; the encoders differ in which bytes they leave alone
 * and in how they write a space. Input is taken as raw bytes, so UTF-8 text is escaped one byte at
 * a time, and text that is already escaped gets escaped again.
 */
#include "http/form_encoding.h"

namespace velta::http {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Plain range tests, so the result does not depend on the locale as isalnum would.
bool ascii_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void append_escaped(std::string& out, unsigned char c) {
    out += '%';
    // The high half comes first: 0xC3 gives indexes 12 and 3, hence "%C3". An unsigned byte keeps
    // both indexes within 0 to 15.
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

}  // namespace

void append_form_component(std::string& out, std::string_view text) {
    for (unsigned char c : text) {
        if (ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            append_escaped(out, c);
        }
    }
}

std::string form_urlencode(const Form& form) {
    std::string out;
    for (const auto& [name, value] : form) {
        // An empty `out` marks the first pair, as each pair writes at least "=". {"a b", "1&2"},
        // {"c", ""} becomes "a+b=1%262&c=".
        if (!out.empty()) out += '&';
        append_form_component(out, name);
        out += '=';
        append_form_component(out, value);
    }
    return out;
}

void encode_path_segment(std::string_view text, std::string& out) {
    for (unsigned char c : text) {
        if (ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            append_escaped(out, c);
        }
    }
}

std::string encode_path_segment(std::string_view text) {
    std::string out;
    encode_path_segment(text, out);
    return out;
}

std::string encode_path_parameter(std::string_view text) {
    // "." and ".." alone would be dot segments, which URL handling removes
    // together with the segment before them.
    if (text == ".") return "%2E";
    // Only the exact values are special; "..." passes through the loop unchanged.
    if (text == "..") return "%2E%2E";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool unreserved = ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
        const bool sub_delim = c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
                               c == '+' || c == ',' || c == ';' || c == '=';
        if (unreserved || sub_delim || c == ':' || c == '@') {
            out += static_cast<char>(c);
        } else {
            append_escaped(out, c);
        }
    }
    return out;
}

// Shares the path segment's set, so a change there changes query components too; a space is "%20"
// here, not "+".
std::string percent_encode_component(std::string_view text) { return encode_path_segment(text); }

}  // namespace velta::http

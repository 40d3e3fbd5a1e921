#include "mail/smtp/parameters.h"

#include <span>

#include "core/base64.h"
#include "core/message_id.h"

namespace velta::mail {

std::string xtext(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (c <= 32 || c == '+' || c == '=') {
            out += '+';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::vector<std::string> smtp_dsn_mail_parameters(std::string_view message_id) {
    std::vector<std::string> out{"RET=HDRS"};
    std::string envid = normalize_message_id(message_id);
    if (!envid.empty() && envid.size() <= 100) out.push_back("ENVID=" + xtext(envid));
    return out;
}

std::vector<std::string> smtp_dsn_rcpt_parameters() { return {"NOTIFY=SUCCESS,FAILURE"}; }

namespace {
std::string path_line(std::string_view verb, std::string_view addr, const std::vector<std::string>& params) {
    std::string out(verb);
    out += '<';
    out += addr;
    out += '>';
    for (const auto& p : params) {
        out += ' ';
        out += p;
    }
    out += "\r\n";
    return out;
}
}  // namespace

std::string mail_from_line(std::string_view sender, const std::vector<std::string>& params) {
    return path_line("MAIL FROM:", sender, params);
}

std::string rcpt_to_line(std::string_view recipient, const std::vector<std::string>& params) {
    return path_line("RCPT TO:", recipient, params);
}

std::string dot_stuffed_data(std::string_view raw) {
    std::string out;
    out.reserve(raw.size() + raw.size() / 64 + 8);
    bool line_start = true;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (line_start && c == '.') out += '.';
        out += c;
        line_start = c == '\n' && i > 0 && raw[i - 1] == '\r';
    }
    bool ends_crlf = raw.size() >= 2 && raw.substr(raw.size() - 2) == "\r\n";
    out += ends_crlf ? ".\r\n" : "\r\n.\r\n";
    return out;
}

bool has_byte_above_ascii(std::string_view bytes) {
    for (unsigned char c : bytes)
        if (c >= 0x80) return true;
    return false;
}

std::string base64_text(std::string_view text) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string sasl_plain_response(std::string_view user, std::string_view password) {
    std::string s;
    s += '\0';
    s += user;
    s += '\0';
    s += password;
    std::string out = base64_text(s);
    std::fill(s.begin(), s.end(), '\0');
    return out;
}

std::string sasl_xoauth2_response(std::string_view user, std::string_view token) {
    std::string s = "user=" + std::string(user) + "\x01" + "auth=Bearer " + std::string(token) + "\x01\x01";
    std::string out = base64_text(s);
    std::fill(s.begin(), s.end(), '\0');
    return out;
}

}  // namespace velta::mail

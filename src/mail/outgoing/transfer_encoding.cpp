#include "mail/outgoing/transfer_encoding.h"

#include <algorithm>
#include <cstdint>
#include <span>


namespace velta::mail {

namespace {

constexpr std::size_t kShortLine = 78;

bool fits(std::string_view text, bool ascii_only) {
    std::size_t line = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            line = 0;
            ++i;
            continue;
        }
        if (c == 0 || c == '\r' || c == '\n') return false;
        if (ascii_only && c >= 0x80) return false;
        if (++line > kShortLine) return false;
    }
    return true;
}

}  // namespace

std::string_view transfer_encoding_name(TransferEncoding e) {
    switch (e) {
        case TransferEncoding::SevenBit: return "7bit";
        case TransferEncoding::EightBit: return "8bit";
        case TransferEncoding::QuotedPrintable: return "quoted-printable";
        case TransferEncoding::Base64: return "base64";
    }
    return "base64";
}

std::string to_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

bool fits_7bit(std::string_view crlf_text) { return fits(crlf_text, true); }
bool fits_8bit(std::string_view crlf_text) { return fits(crlf_text, false); }

std::string base64_lines(std::string_view bytes) {
    // Written in place into one buffer of the final size: attachments run to
    // megabytes, and a temporary per line would cost an allocation each.
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    constexpr std::size_t kChunk = 57;  // 57 bytes give 76 characters
    const std::size_t lines = (bytes.size() + kChunk - 1) / kChunk;
    std::string out((bytes.size() + 2) / 3 * 4 + lines * 2, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* o = out.data();
    for (std::size_t i = 0; i < bytes.size(); i += kChunk) {
        const std::size_t end = std::min(bytes.size(), i + kChunk);
        std::size_t k = i;
        for (; k + 3 <= end; k += 3) {
            const std::uint32_t n = (std::uint32_t{in[k]} << 16) | (std::uint32_t{in[k + 1]} << 8) | in[k + 2];
            *o++ = kAlphabet[(n >> 18) & 63];
            *o++ = kAlphabet[(n >> 12) & 63];
            *o++ = kAlphabet[(n >> 6) & 63];
            *o++ = kAlphabet[n & 63];
        }
        if (const std::size_t rest = end - k) {
            std::uint32_t n = std::uint32_t{in[k]} << 16;
            if (rest == 2) n |= std::uint32_t{in[k + 1]} << 8;
            *o++ = kAlphabet[(n >> 18) & 63];
            *o++ = kAlphabet[(n >> 12) & 63];
            *o++ = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
            *o++ = '=';
        }
        *o++ = '\r';
        *o++ = '\n';
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

std::string quoted_printable(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t col = 0;
    auto put = [&](std::string_view s) {
        if (col + s.size() > 75) {
            out += "=\r\n";
            col = 0;
        }
        out += s;
        col += s.size();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\r\n";
            col = 0;
            ++i;
            continue;
        }
        bool at_line_end = i + 1 == text.size() || text[i + 1] == '\r';
        bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !at_line_end);
        // A line starting with "." or "From " is safer encoded for relays.
        if (col == 0 && (c == '.' || (c == 'F' && text.substr(i, 5) == "From "))) literal = false;
        if (literal) {
            char one[1] = {static_cast<char>(c)};
            put(std::string_view(one, 1));
        } else {
            char enc[3] = {'=', kHex[c >> 4], kHex[c & 15]};
            put(std::string_view(enc, 3));
        }
    }
    return out;
}

TransferEncoding encode_text_body(std::string_view text, std::string& body) {
    std::string crlf = to_crlf(text);
    if (fits_7bit(crlf)) {
        body = std::move(crlf);
        return TransferEncoding::SevenBit;
    }
    std::string qp = quoted_printable(crlf);
    std::string b64 = base64_lines(crlf);
    if (b64.size() < qp.size()) {
        body = std::move(b64);
        return TransferEncoding::Base64;
    }
    body = std::move(qp);
    return TransferEncoding::QuotedPrintable;
}

}  // namespace velta::mail

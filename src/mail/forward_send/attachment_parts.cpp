#include "mail/forward_send/attachment_parts.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/thread_marks.h"
#include "core/ui_language.h"
#include "mail/outgoing/content_type.h"
#include "mail/outgoing/header_encoding.h"
#include "mail/outgoing/transfer_encoding.h"

namespace velta::mail {

namespace {

Result<std::string> read_whole_file(const std::string& path) {
    refuse_blocking_call("file read (attachment)");
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return AppError::io(std::strerror(errno ? errno : ENOENT));
    // One buffer of the file's size when it can be told, so a large
    // attachment is not copied while it is read.
    std::string data;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        data.resize(static_cast<std::size_t>(size));
        in.read(data.data(), size);
        if (in.gcount() != size) data.resize(static_cast<std::size_t>(in.gcount()));
    }
    // Whatever the size did not tell (a growing file, a pipe) follows.
    in.clear();
    std::ostringstream rest;
    rest << in.rdbuf();
    if (in.bad()) return AppError::io(std::strerror(errno ? errno : EIO));
    data += std::move(rest).str();
    return data;
}

std::string disposition(std::string_view name) { return "attachment; " + encode_parameter("filename", name); }

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 2) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

}  // namespace

Result<MimePart> attachment_part(const NewAttachment& attachment) {
    auto data = read_whole_file(attachment.path);
    if (!data.ok()) {
        auto text = localized("lecture pièce jointe {}: {}", "reading attachment {}: {}",
                              "Anhang {} konnte nicht gelesen werden: {}");
        return AppError::invalid(fmt::format(fmt::runtime(text), attachment.path, data.error().inner()));
    }
    MimePart part;
    part.add_header("Content-Disposition", disposition(attachment.name));
    part.add_header("Content-Type", content_type_or_octet_stream(attachment.mime).to_header_value());
    part.add_header("Content-Transfer-Encoding", "base64");
    part.body = base64_lines(*data);
    return part;
}

MimePart forwarded_part(const ForwardedAttachment& attachment) {
    MimePart part;
    part.add_header("Content-Type", content_type_or_octet_stream(attachment.mime).to_header_value());
    part.add_header("Content-Disposition", disposition(attachment.name));

    std::string_view media = attachment.mime;
    if (auto semi = media.find(';'); semi != std::string_view::npos) media = media.substr(0, semi);
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);

    TransferEncoding enc = TransferEncoding::Base64;
    if (media == "message/rfc822" && valid_utf8(attachment.data)) {
        std::string crlf = to_crlf(attachment.data);
        if (fits_7bit(crlf)) {
            enc = TransferEncoding::SevenBit;
        } else if (fits_8bit(crlf)) {
            enc = TransferEncoding::EightBit;
        }
        if (enc != TransferEncoding::Base64) part.body = std::move(crlf);
    }
    if (enc == TransferEncoding::Base64) part.body = base64_lines(attachment.data);
    part.add_header("Content-Transfer-Encoding", transfer_encoding_name(enc));
    return part;
}

}  // namespace velta::mail

/*
 * Turns an attached file or a forwarded attachment into a MimePart with its headers and encoded
 * body. attachment_part reads the file whole and writes it in base64, while forwarded_part already
 * holds the bytes and picks 7bit, 8bit or base64 by looking at them. Both put the MIME type
 * through content_type_or_octet_stream and the name through disposition. No state outlives a call.
 */
#include "mail/forward_send/attachment_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/thread_marks.h"
#include "core/ui_language.h"
#include "mail/outgoing/content_type.h"
#include "mail/outgoing/header_encoding.h"
#include "mail/outgoing/transfer_encoding.h"

namespace velta::mail {

namespace {

// Regular files only: a pipe or a device may never end, and reading one
// would wait for it or drain it without end. The kind is told from the
// opened file (opened without waiting for a pipe's writer), so the file read
// is the file judged.
Result<std::string> read_whole_file(const std::string& path) {
    refuse_blocking_call("file read (attachment)");
    // O_NOCTTY keeps a terminal named by the path from becoming the process's controlling
    // terminal, and O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return AppError::io(std::strerror(errno));
    // Closes the descriptor on every return below, the error returns included.
    struct Closes {
        int fd;
        ~Closes() { ::close(fd); }
    } closes{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AppError::io(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return AppError::io(
            std::string(localized("pas un fichier ordinaire", "not a regular file", "keine reguläre Datei")));
    // One buffer of the file's size, so a large attachment is not copied
    // while it is read; whatever the size did not tell (a growing file)
    // follows.
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    // Used once the size from fstat has been filled. For a 10-byte file the first read can fill
    // `data`; the next, at 10, goes here, gives 0 and ends the loop.
    std::array<char, 16 * 1024> more;
    std::size_t at = 0;
    for (;;) {
        const bool within = at < data.size();
        char* to = within ? data.data() + at : more.data();
        const std::size_t room = within ? data.size() - at : more.size();
        const ssize_t n = ::read(fd, to, room);
        // A signal came before any byte was read: `at` has not moved, so the same read is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AppError::io(std::strerror(errno));
        if (n == 0) break;
        // Here `at` equals data.size(), so the appended bytes land right after those already read.
        if (!within) data.append(more.data(), static_cast<std::size_t>(n));
        at += static_cast<std::size_t>(n);
    }
    // Cuts the zero bytes left when the file shrank meanwhile: a size of 100 with 60 bytes read
    // gives 60.
    data.resize(at);
    return data;
}

std::string disposition(std::string_view name) { return "attachment; " + encode_parameter("filename", name); }

// The high bits of the lead byte give the sequence length; 0 marks a byte that cannot start one.
// Empty text is valid.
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
        // Refuses overlong forms, surrogates and values past the Unicode range: C0 AF decodes to
        // 0x2F, which needs only one byte, and ED A0 80 to the surrogate 0xD800.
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
        // Each translation needs its two {} in this order, path then reason; fmt cannot check a
        // text chosen at run time when compiling.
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

    // Base64 stands unless the checks below find something narrower. They look at the CRLF form,
    // since that is the body sent as 7bit or 8bit.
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
    // Encodes the original bytes, not the CRLF copy, so their line ends arrive unchanged.
    if (enc == TransferEncoding::Base64) part.body = base64_lines(attachment.data);
    part.add_header("Content-Transfer-Encoding", transfer_encoding_name(enc));
    return part;
}

}  // namespace velta::mail

#include "mail/outgoing/mime_part.h"

#include "mail/outgoing/header_encoding.h"
#include "mail/outgoing/mime_random.h"

namespace velta::mail {

void MimePart::add_header(std::string_view name, std::string_view value) {
    header_lines.push_back(fold_header(name, value));
}

std::size_t MimePart::size_hint() const {
    std::size_t n = body.size() + 4;
    for (const auto& h : header_lines) n += h.size();
    for (const auto& p : parts) n += p.size_hint() + boundary.size() + 8;
    // The closing delimiter: a hint one byte short would make the writer's
    // buffer grow, and for a large attachment copy it, at the very end.
    if (is_multipart()) n += boundary.size() + 6;
    return n;
}

void MimePart::write(std::string& out) const {
    for (const auto& h : header_lines) out += h;
    out += "\r\n";
    if (!is_multipart()) {
        out += body;
        return;
    }
    for (const auto& p : parts) {
        out += "--";
        out += boundary;
        out += "\r\n";
        p.write(out);
        // The CRLF before a delimiter belongs to it; a body that has its own
        // final line break keeps it.
        out += "\r\n";
    }
    out += "--";
    out += boundary;
    out += "--\r\n";
}

MimePart make_multipart(std::string_view subtype) {
    MimePart p;
    p.boundary = mime_boundary();
    p.add_header("Content-Type", "multipart/" + std::string(subtype) + "; boundary=\"" + p.boundary + "\"");
    return p;
}

}  // namespace velta::mail

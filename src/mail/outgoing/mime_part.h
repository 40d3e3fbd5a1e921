#pragma once
// The MIME tree our writer serialises: each part carries its header lines
// (already encoded and folded) and either an encoded body or sub-parts under
// a boundary.

#include <string>
#include <string_view>
#include <vector>

namespace velta::mail {

struct MimePart {
    // Complete header lines, each "Name: value" folded and ending in CRLF.
    std::vector<std::string> header_lines;
    // A leaf's body, transfer-encoded, CRLF line ends.
    std::string body;
    // A multipart's members and boundary.
    std::vector<MimePart> parts;
    std::string boundary;

    bool is_multipart() const { return !boundary.empty(); }
    void add_header(std::string_view name, std::string_view value);
    // Headers, empty line, body; appended to `out`.
    void write(std::string& out) const;
    std::size_t size_hint() const;
};

// A multipart/<subtype> container with a fresh boundary.
MimePart make_multipart(std::string_view subtype);

}  // namespace velta::mail

#include "mail/mime/nesting_guard.h"

#include "core/ascii_trim.h"
#include "mail/mime/header_params.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace velta::mail {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool istarts_with(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(s[i]) != prefix[i]) return false;
    return true;
}

std::string_view trim(std::string_view s) { return trim_ascii_line_space(s); }

enum class Container { None, Multipart, Message, Unreadable };

struct HeaderInfo {
    Container kind = Container::None;
    bool digest = false;
    std::string boundary;
    std::vector<std::size_t> ct_lines;  // offsets of the block's Content-Type lines
};

// Reads the unfolded Content-Type value of one header block.
void read_content_type(std::string_view value, HeaderInfo& info) {
    std::string v(trim(value));
    for (char& c : v) c = lower(c);
    const std::string_view main = trim(std::string_view(v).substr(0, v.find(';')));
    if (main.starts_with("multipart/")) {
        info.kind = Container::Unreadable;
        info.digest = main == "multipart/digest";
        // The boundary keeps its case, so it is read from the original value.
        for (auto& [name, b] : parse_header_params(value)) {
            if (name != "boundary") continue;
            if (b.empty()) return;
            info.kind = Container::Multipart;
            info.boundary = std::move(b);
            return;
        }
    } else if (main == "message/rfc822" || main == "message/global" || main == "message/news") {
        info.kind = Container::Message;
    }
}

struct Level {
    Container kind;
    bool digest = false;
    std::string boundary;  // multipart levels
};

// "Content-Type" then optional white space and ":"; the value's offset.
std::optional<std::size_t> content_type_value(std::string_view line) {
    if (!istarts_with(line, "content-type")) return std::nullopt;
    std::size_t i = 12;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != ':') return std::nullopt;
    return i + 1;
}

// The next line at or after the line start `from` that opens with "--":
// only those can be boundaries. memchr over the "-" bytes instead of a
// step per line, since a body holds megabytes of lines without one.
std::size_t next_dash_line(std::string_view raw, std::size_t from) {
    for (std::size_t p = from; p < raw.size();) {
        const void* hit = std::memchr(raw.data() + p, '-', raw.size() - p);
        if (!hit) return std::string_view::npos;
        const auto q = static_cast<std::size_t>(static_cast<const char*>(hit) - raw.data());
        if ((q == from || raw[q - 1] == '\n') && q + 1 < raw.size() && raw[q + 1] == '-') return q;
        p = q + 1;
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<std::string> flatten_deep_nesting(std::string_view raw, std::size_t max_depth) {
    std::vector<std::size_t> opaque_lines;  // Content-Type lines to neutralise
    std::vector<Level> stack;
    bool in_headers = true;
    HeaderInfo info;
    std::string ct_value;
    bool in_ct = false;
    std::vector<std::size_t> implicit_opaque;  // blank lines ending a digest part's headers

    std::size_t pos = 0;
    while (pos <= raw.size()) {
        if (!in_headers && pos < raw.size()) {
            // Body lines matter only when they open with "--".
            pos = next_dash_line(raw, pos);
            if (pos == std::string_view::npos) break;
        }
        const std::size_t nl = raw.find('\n', pos);
        const std::size_t line_end = nl == std::string_view::npos ? raw.size() : nl;
        std::string_view line = raw.substr(pos, line_end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t line_start = pos;
        pos = nl == std::string_view::npos ? raw.size() + 1 : nl + 1;

        if (in_headers) {
            const bool folded = !line.empty() && (line.front() == ' ' || line.front() == '\t');
            if (in_ct && folded) {
                ct_value.push_back(' ');
                ct_value.append(line);
                continue;
            }
            if (in_ct) {
                read_content_type(ct_value, info);
                in_ct = false;
            }
            if (line.empty()) {
                in_headers = false;
                // Inside a digest a part without Content-Type is an enclosed mail.
                if (info.ct_lines.empty() && !stack.empty() && stack.back().digest) info.kind = Container::Message;
                const bool ambiguous = info.ct_lines.size() > 1;
                const Container kind = info.kind;
                if (kind == Container::None && !ambiguous) {
                    info = HeaderInfo{};
                    continue;
                }
                if (stack.size() >= max_depth || kind == Container::Unreadable || ambiguous) {
                    opaque_lines.insert(opaque_lines.end(), info.ct_lines.begin(), info.ct_lines.end());
                    if (info.ct_lines.empty()) implicit_opaque.push_back(line_start);
                    info = HeaderInfo{};
                    continue;
                }
                if (kind == Container::Multipart) {
                    stack.push_back({Container::Multipart, info.digest, info.boundary});
                } else {
                    stack.push_back({Container::Message, false, {}});
                    in_headers = true;  // the enclosed mail's headers follow at once
                }
                info = HeaderInfo{};
                continue;
            }
            if (auto value_at = content_type_value(line)) {
                in_ct = true;
                ct_value.assign(line.substr(*value_at));
                info.ct_lines.push_back(line_start);
            }
            continue;
        }

        // Body line: a boundary of an open multipart closes everything above it.
        if (line.size() < 2 || line[0] != '-' || line[1] != '-') continue;
        for (std::size_t k = stack.size(); k-- > 0;) {
            if (stack[k].kind != Container::Multipart) continue;
            const std::string& b = stack[k].boundary;
            if (line.size() < 2 + b.size() || line.compare(2, b.size(), b) != 0) continue;
            std::string_view tail = line.substr(2 + b.size());
            const bool closing = tail.starts_with("--");
            if (closing) tail.remove_prefix(2);
            if (!trim(tail).empty()) continue;
            stack.resize(k + 1);
            if (closing) {
                stack.pop_back();
            } else {
                in_headers = true;
                info = HeaderInfo{};
            }
            break;
        }
    }
    if (opaque_lines.empty() && implicit_opaque.empty()) return std::nullopt;

    // Every neutralised Content-Type line becomes an X-Nested- field, and the
    // first of a block is preceded by the opaque type; a digest part without
    // one gets the opaque type before its blank line.
    struct Edit {
        std::size_t at;
        std::string_view text;
    };
    std::vector<Edit> edits;
    edits.reserve(opaque_lines.size() + implicit_opaque.size());
    std::size_t prev = std::string_view::npos;
    for (std::size_t at : opaque_lines) {
        // Lines of one block are consecutive entries with no blank line between.
        const bool same_block = prev != std::string_view::npos &&
                                raw.substr(prev, at - prev).find("\n\n") == std::string_view::npos &&
                                raw.substr(prev, at - prev).find("\n\r\n") == std::string_view::npos;
        edits.push_back({at, same_block ? std::string_view("X-Nested-")
                                        : std::string_view("Content-Type: application/octet-stream\r\nX-Nested-")});
        prev = at;
    }
    for (std::size_t at : implicit_opaque) edits.push_back({at, "Content-Type: application/octet-stream\r\n"});
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });

    std::string out;
    out.reserve(raw.size() + edits.size() * 48);
    std::size_t copied = 0;
    for (const auto& e : edits) {
        out.append(raw.substr(copied, e.at - copied));
        out.append(e.text);
        copied = e.at;
    }
    out.append(raw.substr(copied));
    return out;
}

}  // namespace velta::mail

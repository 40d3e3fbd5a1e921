/*
 * Converts plain text to and from format=flowed, where a space at the end of a line marks a soft
 * break. Both directions cut the text with split_lines and finish with join. Decoding keeps at
 * most one open paragraph and closes it when a fixed line or another quote depth arrives; encoding
 * wraps line by line and repeats the quote prefix on each piece.
 */
#include "mail/mime/flowed.h"

#include <optional>
#include <vector>

namespace velta::mail {
namespace {

constexpr std::size_t kLineLimit = 76;

// The views point into normalized, so the caller must keep it alive and unchanged while using
// them. Only a CR directly before LF is dropped. The result has at least one line, and text ending
// in a line feed yields an empty last one.
std::vector<std::string_view> split_lines(std::string_view text, std::string& normalized) {
    normalized.clear();
    normalized.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        normalized.push_back(text[i]);
    }
    std::vector<std::string_view> lines;
    std::string_view rest = normalized;
    for (;;) {
        auto nl = rest.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back(rest);
            break;
        }
        lines.push_back(rest.substr(0, nl));
        rest.remove_prefix(nl + 1);
    }
    return lines;
}

std::size_t quote_depth(std::string_view line) {
    std::size_t q = 0;
    while (q < line.size() && line[q] == '>') ++q;
    return q;
}

// Characters, not bytes: continuation bytes of UTF-8 are not counted.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

void write_out(std::vector<std::string>& out, std::string_view text, std::size_t depth) {
    std::string line;
    if (depth > 0) {
        line.assign(depth, '>');
        line.push_back(' ');
    }
    line.append(text);
    out.push_back(std::move(line));
}

std::string join(const std::vector<std::string>& lines, std::string_view sep) {
    std::string out;
    std::size_t total = 0;
    for (const auto& l : lines) total += l.size() + sep.size();
    out.reserve(total);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out.append(sep);
        out.append(lines[i]);
    }
    return out;
}

}  // namespace

std::string flowed_decode(std::string_view text, bool del_sp) {
    std::string normalized;
    auto lines = split_lines(text, normalized);

    struct Pending {
        std::string text;
        std::size_t depth;
    };
    std::optional<Pending> pending;
    std::vector<std::string> out;
    out.reserve(lines.size());

    for (std::string_view line : lines) {
        const std::size_t q = quote_depth(line);
        std::string_view content = line.substr(q);
        // One leading space is stuffing, not text. Removing it before the flowed test turns a line
        // of a single space into an empty, fixed line.
        if (!content.empty() && content.front() == ' ') content.remove_prefix(1);
        const bool flowed = !content.empty() && content.back() == ' ' && content != "-- ";
        if (flowed && del_sp) content.remove_suffix(1);

        // The lines "> a " and "> b" join to "> a b". If the second line had depth 0 instead, the
        // open paragraph would be written first and the new line handled on its own below.
        if (pending) {
            if (pending->depth == q) {
                pending->text.append(content);
                if (!flowed) {
                    write_out(out, pending->text, pending->depth);
                    pending.reset();
                }
                continue;
            }
            write_out(out, pending->text, pending->depth);
            pending.reset();
        }
        if (flowed)
            pending = Pending{std::string(content), q};
        else
            write_out(out, content, q);
    }
    if (pending) write_out(out, pending->text, pending->depth);
    return join(out, "\n");
}

std::string flowed_encode(std::string_view text) {
    std::string normalized;
    auto lines = split_lines(text, normalized);
    std::vector<std::string> out;
    out.reserve(lines.size());

    for (std::string_view line : lines) {
        if (line == "--" || line == "-- ") {
            out.emplace_back("-- ");
            continue;
        }
        if (line.empty()) {
            out.emplace_back();
            continue;
        }
        const std::size_t q = quote_depth(line);
        std::string_view content = line.substr(q);
        // Dropped because the prefix brings its own space; otherwise each encoding of quoted text
        // would add another one.
        if (q > 0 && !content.empty() && content.front() == ' ') content.remove_prefix(1);
        std::string prefix;
        if (q > 0) {
            prefix.assign(q, '>');
            prefix.push_back(' ');
        }
        while (!content.empty() && content.back() == ' ') content.remove_suffix(1);

        const std::size_t prefix_len = char_count(prefix);
        std::vector<std::string> closed;
        std::string current;
        std::size_t current_len = 0;
        std::string_view rest = content;
        while (true) {
            auto sp = rest.find(' ');
            std::string_view piece = sp == std::string_view::npos ? rest : rest.substr(0, sp + 1);
            std::string_view word = piece;
            while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
            const std::size_t word_len = char_count(word);
            // The word is measured without its trailing space. The test for an empty current lets
            // a word longer than the limit stand alone instead of closing an empty line before it.
            if (!current.empty() && prefix_len + current_len + word_len > kLineLimit) {
                closed.push_back(std::move(current));
                current.clear();
                current_len = 0;
            }
            current.append(piece);
            current_len += char_count(piece);
            if (sp == std::string_view::npos) break;
            rest.remove_prefix(sp + 1);
        }
        closed.push_back(std::move(current));

        for (std::size_t i = 0; i < closed.size(); ++i) {
            std::string& l = closed[i];
            // The last piece must not end in a space, or the decoder would join it to the
            // following line. The earlier pieces need that space as their soft break.
            if (i + 1 == closed.size()) {
                while (!l.empty() && l.back() == ' ') l.pop_back();
            } else if (l.empty() || l.back() != ' ') {
                l.push_back(' ');
            }
            // flowed_decode removes this extra space again. It keeps a wrapped line that happens
            // to begin with > from being read as a quote; quoted lines already carry a space after
            // their markers.
            if (q == 0 && !l.empty() &&
                (l.front() == ' ' || l.front() == '>' || l.starts_with("From ")))
                l.insert(l.begin(), ' ');
            out.push_back(prefix + l);
        }
    }
    return join(out, "\r\n");
}

}  // namespace velta::mail

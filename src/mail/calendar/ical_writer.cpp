/*
 * Writes a component tree back as calendar text. BEGIN, END and the raw property lines all pass
 * through one folding function, which also filters control characters, and a parent's END follows
 * its children.
 */
#include "mail/calendar/ical_writer.h"

#include <cstddef>
#include <vector>

namespace velta::mail {

namespace {

constexpr std::size_t kFoldLimit = 75;

// Continuation bytes and invalid lead bytes count as 1, so the folding loop moves forward on any
// input.
std::size_t utf8_len(unsigned char c) {
    if (c >= 0xF0 && c < 0xF8) return 4;
    if (c >= 0xE0 && c < 0xF0) return 3;
    if (c >= 0xC0 && c < 0xE0) return 2;
    return 1;
}

// C0 controls but tab, DEL, and the C1 controls U+0080..U+009F.
bool is_dropped_control(std::string_view ch) {
    unsigned char c = static_cast<unsigned char>(ch[0]);
    if (ch.size() == 1) return (c < 0x20 && c != '\t') || c == 0x7F;
    if (ch.size() == 2 && c == 0xC2) {
        unsigned char d = static_cast<unsigned char>(ch[1]);
        return d >= 0x80 && d <= 0x9F;
    }
    return false;
}

}  // namespace

void ical_fold_line(std::string& out, std::string_view line) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t n = utf8_len(static_cast<unsigned char>(line[i]));
        // A truncated or stray sequence is copied byte by byte.
        if (i + n > line.size()) n = 1;
        // One byte that is no continuation byte cuts the sequence to its lead byte: for C3 41, C3
        // is copied alone and 41 is then read afresh.
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80) n = 1;
        std::string_view ch = line.substr(i, n);
        i += n;
        if (is_dropped_control(ch)) continue;
        // The space after the break is the first octet of the new line, hence the restart at 1: 80
        // ASCII letters become 75, then a space and 5.
        if (count + n > kFoldLimit) {
            out += "\r\n ";
            count = 1;
        }
        out += ch;
        count += n;
    }
    out += "\r\n";
}

void ical_write_property(const IcalComponent& component, std::string& out) {
    // An explicit stack: the depth of a hand-built tree cannot reach the call stack.
    struct Frame {
        const IcalComponent* c;
        std::size_t next_child;
    };
    std::vector<Frame> stack;
    auto open = [&](const IcalComponent& c) {
        ical_fold_line(out, "BEGIN:" + c.name);
        for (const auto& p : c.properties) ical_fold_line(out, p.raw);
        stack.push_back({&c, 0});
    };
    open(component);
    while (!stack.empty()) {
        Frame& top = stack.back();
        // `component` itself is level 1, so level 33 is not opened. The child index advances
        // before `open`, because its push may reallocate the stack and leave `top` dangling.
        if (top.next_child < top.c->children.size() && stack.size() < kIcalMaxDepth) {
            const IcalComponent& child = top.c->children[top.next_child++];
            open(child);
            continue;
        }
        ical_fold_line(out, "END:" + top.c->name);
        stack.pop_back();
    }
}

}  // namespace velta::mail
